// The whole round trip on a local chain with the real program: the account of a tree made by the
// program's create flow is deployed with `tavu deploy`; `tavu nonce` makes requests from the chain;
// the program signs them on its Sign screen and saves the signed files through "Save as"; `tavu relay` sends them and the chain pays.
// Then a rotation prepared on Accounts is signed and relayed, and the chain trusts the new tree.

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { fromJson, predictAccount } from '../../sdk/src/index.js';
import { ETHER, useChain } from '../online/chain-fixture.js';
import { skipWithoutHost } from './harness.js';
import { artefact, createInDemo, signInProgram, step, storedTrees } from './page-steps.js';
import { PASSWORD, startRoundTrip } from './round-trip-fixture.js';

const RECIPIENT = '0x00000000000000000000000000000000000f00d5';

describe('a whole round trip on a local chain', { skip: skipWithoutHost() }, () => {
  const chain = useChain();
  let trip;
  let account;

  // Asks for a transfer of `wei` to the recipient, signs it in the program and relays it;
  // returns the key the program used.
  const payAndRelay = async (wei) => {
    const send = {
      kind: 'execute',
      target: RECIPIENT,
      value: wei,
      data: '0x',
      gasLimit: 200_000n,
    };
    const frames = await trip.tavu('nonce', account, '--action', trip.actionFile(send), '--no-qr');
    const signed = await signInProgram(trip.host, frames);
    assert.ok(signed.path, JSON.stringify(signed));
    const before = await chain.provider.getBalance(RECIPIENT);
    const relayed = await trip.tavu('relay', signed.path);
    assert.match(
      relayed,
      /^Relayed: Send [0-9.]+ ETH\.\nTransaction: 0x[0-9a-f]{64}\nGas used: \d+\n/,
    );
    assert.equal(await chain.provider.getBalance(RECIPIENT), before + wei, 'the recipient is paid');
    return signed.leaf;
  };

  before(async () => {
    trip = await startRoundTrip(chain);
  });
  after(() => trip?.close());

  test('tavu deploy creates the account of the tree the program made, where the program predicts', async () => {
    const shown = await createInDemo(trip.host, PASSWORD);
    assert.match(shown.status, /^Done in /);
    const { 0: first } = await storedTrees(trip.host);
    account = await trip.tavu(
      'deploy',
      '--root',
      first.root,
      '--pub-seed',
      first.pubSeed,
      '--fund',
      '5',
    );
    assert.equal(
      account,
      predictAccount(chain.factory.target, chain.implementation, first.root, first.pubSeed),
    );
    assert.equal(await chain.provider.getBalance(account), 5n * ETHER);
  });

  test('a transfer requested by tavu, signed in the program and relayed pays; the next uses the next key', async () => {
    assert.equal(await payAndRelay(ETHER / 4n), 0);
    assert.equal(await payAndRelay(ETHER / 8n), 1);
  });

  test('a rotation prepared on Accounts, signed and relayed moves the chain to the new tree', async () => {
    await step(
      trip.host,
      `location.hash = '#/accounts';
        await until(() => route() === 'accounts');
        await click('#rotate-keys');
        await click('#rotate-go');
        await click('#build-done');
        await until(() => route() === 'sign');`,
    );
    const trees = await storedTrees(trip.host);
    // No action in the request: the program signs the rotation waiting for one.
    const oldRootRequest = await trip.tavu('nonce', account, '--no-qr');
    const signed = await signInProgram(trip.host, oldRootRequest);
    assert.equal(signed.leaf, 2);
    const relayed = await trip.tavu('relay', signed.path);
    assert.match(relayed, new RegExp(`The account now trusts root ${trees[1].root}\\.`));
    const status = fromJson(await trip.tavu('status', account, '--json'));
    assert.deepEqual(
      [status.root, status.pubSeed, status.nextLeaf],
      [trees[1].root, trees[1].pubSeed, 0],
    );

    // The new tree signs from its first key on; the request made for the old root is refused.
    assert.equal(await payAndRelay(ETHER / 16n), 0);
    const refused = await signInProgram(trip.host, oldRootRequest);
    assert.equal(refused.refused?.title, 'Older than what this computer already signed');

    // Accounts, drawn afresh, shows the account on its new tree with one key used.
    const shown = await step(
      trip.host,
      `location.hash = '#/help';
        await until(() => route() === 'help');
        location.hash = '#/accounts';
        await until(() => route() === 'accounts');
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const chips = [...document.querySelectorAll('.chip')].map((c) => c.textContent);
        return [chips.find((c) => c.startsWith('Generation')), document.getElementById('keys-left').textContent];`,
    );
    assert.deepEqual(shown, ['Generation 1', '1,023']);
    writeFileSync(
      artefact('host/round-trip-accounts.png'),
      Buffer.from(await trip.host.screenshot(), 'base64'),
    );
  });
});
