// The contracts on a chain of one's own: `tavu addresses` computes offline where `tavu
// deploy-factory` places the implementation and the factory through the CREATE2 deployment
// proxy; an account made through them signs and relays; `tavu status` says when an account's code
// is not the proxy of this version's implementation; `tavu deploy` creates accounts only where
// it may.

import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { AbiCoder, concat, getCreate2Address, keccak256 } from 'ethers';
import { NETWORKS, fromJson, predictAccount, toJson } from '../../sdk/src/index.js';
import { DEPLOYMENT_PROXY, SALT } from '../../online/addresses.js';
import { sourceKey } from '../../contracts/build.js';
import { contractCode, runtimeCode, writeContractCode } from '../../online/contract-code.js';
import { main } from '../../online/main.js';
import { ETHER, seedOf, sign, testTree, useChain } from './chain-fixture.js';

const dir = mkdtempSync(join(tmpdir(), 'tavu-factory-'));
const FORK = NETWORKS.find((n) => n.id === 'fork');

/** Runs tavu in this process: { status, out, err }. */
async function tavu(...argv) {
  const out = [];
  const err = [];
  const status = await main(argv, { out: (t) => out.push(t), err: (t) => err.push(t) });
  return { status, out: out.join('\n'), err: err.join('\n') };
}

describe('a chain with none of the contracts', () => {
  const chain = useChain({ fork: false });
  const rpc = () => ['--rpc', chain.url];
  const seed = seedOf('own chain');
  const tree = testTree(seed, undefined, 2);
  let placed;
  let account;

  test('deploy-factory places the contracts where tavu addresses said offline, once', async () => {
    const offline = await tavu('addresses', '--json');
    assert.equal(offline.status, 0, offline.err);
    placed = JSON.parse(offline.out);
    // A second reading of the two CREATE2 addresses, by ethers.
    const { TavuAccount, TavuFactory } = await contractCode();
    const implementation = getCreate2Address(
      DEPLOYMENT_PROXY,
      SALT,
      keccak256(TavuAccount.bytecode),
    );
    const constructorArg = AbiCoder.defaultAbiCoder().encode(['address'], [implementation]);
    const factoryInit = concat([TavuFactory.bytecode, constructorArg]);
    assert.deepEqual(placed, {
      factory: getCreate2Address(DEPLOYMENT_PROXY, SALT, keccak256(factoryInit)),
      implementation,
    });
    assert.equal(await chain.provider.getCode(FORK.factory), '0x', 'no fork code here');

    const first = await tavu('deploy-factory', '--json', ...rpc());
    assert.equal(first.status, 0, first.err);
    assert.deepEqual(JSON.parse(first.out), placed);
    assert.match(
      first.err,
      /^Placed the implementation on chain 4663 \(transaction 0x[0-9a-f]{64}\)\.\nPlaced the factory/,
    );
    assert.equal(
      (await chain.provider.getCode(placed.factory)).toLowerCase(),
      runtimeCode(TavuFactory, implementation),
    );
    const again = await tavu('deploy-factory', ...rpc());
    assert.equal(again.status, 0, again.err);
    assert.equal(
      again.err,
      'The implementation was already on chain 4663.\nThe factory was already on chain 4663.',
    );
  });

  test('an account made through them signs and relays, and status names its implementation', async () => {
    const made = await tavu('deploy', '--root', tree.root, '--pub-seed', tree.pubSeed, ...rpc());
    assert.equal(made.status, 0, made.err);
    account = made.out.toLowerCase();
    assert.equal(
      made.out,
      predictAccount(placed.factory, placed.implementation, tree.root, tree.pubSeed),
    );
    const payee = '0x00000000000000000000000000000000000b0a75';
    const action = join(dir, 'send.json');
    writeFileSync(
      action,
      toJson({ kind: 'execute', target: payee, value: ETHER / 10n, data: '0x', gasLimit: 60_000n }),
    );
    const asked = await tavu(
      'nonce',
      account,
      '--action',
      action,
      '--out',
      join(dir, 'r.json'),
      ...rpc(),
    );
    assert.equal(asked.status, 0, asked.err);
    const request = fromJson(readFileSync(join(dir, 'r.json'), 'utf8'));
    const signedFile = join(dir, 's.json');
    writeFileSync(signedFile, toJson(sign(seed, tree, request, 0)));
    const relayed = await tavu('relay', signedFile, ...rpc());
    assert.equal(relayed.status, 0, relayed.err);
    assert.equal(await chain.provider.getBalance(payee), ETHER / 10n);

    const status = await tavu('status', account, ...rpc());
    assert.match(
      status.out,
      new RegExp(`\\nCode: +account proxy of implementation ${placed.implementation}\\n`),
    );
  });

  test("status warns when the account's code is not the proxy of this version's implementation", async () => {
    const { TavuAccount } = await contractCode();
    const real = runtimeCode(TavuAccount, placed.implementation);
    // One octet of the implementation changed (its last, past the code that runs).
    await chain.provider.send('anvil_setCode', [placed.implementation, `${real.slice(0, -2)}ff`]);
    const changed = await tavu('status', account, '--json', ...rpc());
    assert.deepEqual(fromJson(changed.out).code, {
      proxy: true,
      implementation: placed.implementation.toLowerCase(),
      expected: false,
    });
    assert.match(
      (await tavu('status', account, ...rpc())).out,
      /\nCode: +Warning: a proxy of 0x[0-9a-fA-F]{40}, which does not hold this version's account implementation\.\n/,
    );
    // The account's own code replaced by the implementation's: it still answers, but is no proxy.
    await chain.provider.send('anvil_setCode', [placed.implementation, real]);
    const proxy = await chain.provider.getCode(account);
    await chain.provider.send('anvil_setCode', [account, real]);
    assert.match(
      (await tavu('status', account, ...rpc())).out,
      /\nCode: +Warning: not the account proxy that the factory creates\.\n/,
    );
    await chain.provider.send('anvil_setCode', [account, proxy]);
  });

  test('deploy refuses a chain reached elsewhere than this computer unless --real-chain is given', async () => {
    // The same chain through an address that is not taken for this computer's.
    const elsewhere = `http://[::ffff:127.0.0.1]:${new URL(chain.url).port}`;
    const other = testTree(seedOf('own chain, second'), undefined, 1);
    const args = ['deploy', '--root', other.root, '--pub-seed', other.pubSeed, '--rpc', elsewhere];
    const relayer = (await chain.signer(0)).address;
    const sent = await chain.provider.getTransactionCount(relayer);
    const refused = await tavu(...args);
    assert.deepEqual(
      [refused.status, refused.err],
      [
        1,
        `Chain 4663 at ${elsewhere} is neither on this computer nor a test network, so no account was created. Pass --real-chain to create and fund one there.`,
      ],
    );
    assert.equal(await chain.provider.getTransactionCount(relayer), sent, 'nothing sent');
    // No development account answers for a chain elsewhere: the relayer's key is needed.
    process.env.TAVU_RELAYER_KEY =
      '0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80';
    try {
      const made = await tavu(...args, '--real-chain');
      assert.equal(made.status, 0, made.err);
    } finally {
      delete process.env.TAVU_RELAYER_KEY;
    }
  });

  test('a chain without the deployment proxy: one sentence, nothing sent', async () => {
    await chain.provider.send('anvil_setCode', [DEPLOYMENT_PROXY, '0x']);
    const relayer = (await chain.signer(0)).address;
    const sent = await chain.provider.getTransactionCount(relayer);
    const refused = await tavu('deploy-factory', ...rpc());
    assert.deepEqual(
      [refused.status, refused.out, refused.err],
      [
        1,
        '',
        'Chain 4663 has no CREATE2 deployment proxy at 0x4e59b44847b379578588920cA78FbF26c0B4956C, so nothing was sent.',
      ],
    );
    assert.equal(await chain.provider.getTransactionCount(relayer), sent);
  });
});

test('the contracts file that an installed tavu reads holds what a clone compiles', async () => {
  const path = join(dir, 'contracts.json');
  assert.equal(await writeContractCode(path), path);
  const file = JSON.parse(readFileSync(path, 'utf8'));
  assert.equal(file.sourceKey, sourceKey());
  assert.deepEqual(file.contracts, await contractCode());
  assert.deepEqual(Object.keys(file.contracts), ['TavuAccount', 'TavuFactory']);
});
