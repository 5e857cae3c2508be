// The reference account contract on a local chain (anvil): every kind of action signed by the
// formats library and relayed is accepted once and has its effect; forged, replayed, expired and
// foreign signatures revert; guardians recover a lost account after seven days of chain time.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ContractFactory } from 'ethers';
import {
  ACTION_KINDS,
  checksumAddress as toChecksum,
  ETH,
  erc20TransferData,
  fromHex,
  keccak,
  leafFromSig,
  predictAccount,
  relayCalldata,
  rootFromPath,
  toHex,
  u256,
} from '../../sdk/src/index.js';
import {
  accountAt,
  advance,
  calldataFloor,
  chainNow,
  createAccount,
  deployToken,
  ETHER,
  relay,
  requestFor,
  revertOf,
  seedOf,
  sign,
  testTree,
  useChain,
} from './chain-fixture.js';

const DAY = 86_400;
const address = (n) => `0x${n.toString(16).padStart(40, '0')}`;

describe('account factory', () => {
  const chain = useChain();

  test('deploys each account at the address predictAccount gives, once', async () => {
    const tree = testTree(seedOf('factory'), undefined, 1);
    const predicted = predictAccount(
      chain.factory.target,
      chain.implementation,
      tree.root,
      tree.pubSeed,
    );
    assert.equal(await chain.factory.predict(tree.root, tree.pubSeed), predicted);
    const created = await createAccount(chain, tree, ETHER);
    assert.equal(created, predicted.toLowerCase());
    const account = await accountAt(chain, created);
    assert.equal(await account.root(), tree.root);
    assert.equal(await account.pubSeed(), tree.pubSeed);
    assert.equal(await chain.provider.getBalance(created), ETHER);
    assert.deepEqual(await revertOf(chain, chain.factory.createAccount(tree.root, tree.pubSeed)), {
      name: 'AccountExists',
      args: [predicted],
    });
    assert.equal(
      (await revertOf(chain, account.initialize(tree.pubSeed, tree.root))).name,
      'AlreadyInitialized',
    );
    const implementation = await accountAt(chain, chain.implementation);
    assert.equal(
      (await revertOf(chain, implementation.initialize(tree.root, tree.pubSeed))).name,
      'AlreadyInitialized',
    );
  });
});

describe('signed actions', () => {
  const chain = useChain();
  const seed = seedOf('owner');
  const tree = testTree(seed);
  const gas = {};
  let addr;
  let token;
  let leaf = 0;

  // Makes a request for `action`, signs it with the next key and relays it; the one event names
  // the kind, the nonce and the key; the same result relayed again must revert with `replay`.
  async function signAndRelay(action, replay = 'LeafAlreadyUsed') {
    const request = await requestFor(chain, addr, action);
    const signed = sign(seed, tree, request, leaf++);
    const receipt = await relay(chain, signed);
    gas[action.kind] ??= { used: receipt.gasUsed, floor: calldataFloor(relayCalldata(signed)) };
    const account = await accountAt(chain, addr);
    const events = receipt.logs
      .map((log) => account.interface.parseLog(log))
      .filter((e) => e?.name === 'Authorized');
    assert.deepEqual(
      events.map((e) => [
        ACTION_KINDS[Number(e.args.kind)],
        e.args.nonce,
        e.args.leaf,
        e.args.digest,
      ]),
      [[action.kind, BigInt(request.nonce), BigInt(signed.leaf), signed.digest]],
    );
    assert.equal((await revertOf(chain, relay(chain, signed))).name, replay);
    return receipt;
  }

  test('execute sends ether and calls a token', async () => {
    addr = await createAccount(chain, tree);
    token = await deployToken(chain);
    await (await token.mint(addr, 1000n)).wait();
    const to = address(0xa11ce);
    await signAndRelay({
      kind: 'execute',
      target: to,
      value: ETHER / 4n,
      data: '0x',
      gasLimit: 200_000n,
    });
    assert.equal(await chain.provider.getBalance(to), ETHER / 4n);
    await signAndRelay({
      kind: 'execute',
      target: await token.getAddress(),
      value: 0n,
      data: erc20TransferData(to, 300n),
      gasLimit: 200_000n,
    });
    assert.equal(await token.balanceOf(to), 300n);
    const account = await accountAt(chain, addr);
    assert.deepEqual([await account.nonce(), await account.nextLeaf()], [2n, 2n]);
  });

  test('batch makes its calls in order, all or nothing', async () => {
    const [a, b] = [address(0xb0b1), address(0xb0b2)];
    const calls = [
      { target: a, value: 1000n, data: '0x' },
      { target: await token.getAddress(), value: 0n, data: erc20TransferData(b, 7n) },
      { target: b, value: 2000n, data: '0x' },
    ];
    // One call that cannot succeed undoes the others, and the key stays unused.
    const failing = sign(
      seed,
      tree,
      await requestFor(chain, addr, {
        kind: 'batch',
        calls: [
          ...calls.slice(0, 2),
          { target: await token.getAddress(), value: 0n, data: erc20TransferData(b, 10n ** 9n) },
        ],
        gasLimit: 500_000n,
      }),
      leaf,
    );
    assert.equal((await revertOf(chain, relay(chain, failing))).name, 'CallFailed');
    assert.equal(await chain.provider.getBalance(a), 0n);

    await signAndRelay({ kind: 'batch', calls, gasLimit: 500_000n });
    assert.equal(await chain.provider.getBalance(a), 1000n);
    assert.equal(await chain.provider.getBalance(b), 2000n);
    assert.equal(await token.balanceOf(b), 7n);
  });

  test('guardians are stored, and three different addresses or none are the only sets', async () => {
    const guardians = [address(0x61), address(0x62), address(0x63)];
    await signAndRelay({ kind: 'guardians', guardians });
    const account = await accountAt(chain, addr);
    assert.deepEqual(
      [...(await account.guardians())].map((g) => g.toLowerCase()),
      guardians,
    );
    const twice = sign(
      seed,
      tree,
      await requestFor(chain, addr, {
        kind: 'guardians',
        guardians: [guardians[0], guardians[0], guardians[1]],
      }),
      leaf,
    );
    assert.equal((await revertOf(chain, relay(chain, twice))).name, 'BadGuardians');
  });

  test('an agent spends within its allowance: cap, payees and end time hold', async () => {
    const agent = await chain.signer(3);
    const payee = address(0xfee);
    const endTime = BigInt((await chainNow(chain)) + 2 * DAY);
    await signAndRelay({
      kind: 'grant',
      agent: agent.address,
      token: ETH,
      dailyCap: ETHER,
      endTime,
      payees: [payee],
    });
    const asAgent = await accountAt(chain, addr, 3);
    const [shown] = await asAgent.allowances();
    assert.deepEqual(
      [shown.agent, shown.token, shown.dailyCap, shown.endTime, [...shown.payees]],
      [agent.address, ETH, ETHER, endTime, [toChecksum(payee)]],
    );

    await (await asAgent.spend(ETH, payee, (ETHER * 6n) / 10n)).wait();
    assert.equal(await chain.provider.getBalance(payee), (ETHER * 6n) / 10n);
    assert.deepEqual(await revertOf(chain, asAgent.spend(ETH, payee, ETHER / 2n)), {
      name: 'OverDailyCap',
      args: [ETHER, (ETHER * 6n) / 10n, ETHER / 2n],
    });
    assert.equal((await revertOf(chain, asAgent.spend(ETH, address(0xbad), 1n))).name, 'NotPayee');
    const stranger = await accountAt(chain, addr, 4);
    assert.equal((await revertOf(chain, stranger.spend(ETH, payee, 1n))).name, 'NoAllowance');
    // The next day the cap is whole again; after the end time nothing can be spent.
    await advance(chain, DAY);
    await (await asAgent.spend(ETH, payee, ETHER)).wait();
    await advance(chain, DAY + 1);
    assert.equal((await revertOf(chain, asAgent.spend(ETH, payee, 1n))).name, 'AllowanceEnded');
  });

  test('a revoked allowance can no longer be spent', async () => {
    const agent = await chain.signer(3);
    await signAndRelay({ kind: 'revoke', agent: agent.address, token: ETH });
    const asAgent = await accountAt(chain, addr, 3);
    assert.equal((await asAgent.allowances()).length, 0);
    assert.equal(
      (await revertOf(chain, asAgent.spend(ETH, address(0xfee), 1n))).name,
      'NoAllowance',
    );
  });

  test('cancel takes its nonce and key even with no recovery to stop', async () => {
    const account = await accountAt(chain, addr);
    const before = await account.nonce();
    await signAndRelay({ kind: 'cancel' });
    assert.equal(await account.nonce(), before + 1n);
  });

  test('rotate moves the account to the new tree, whose keys then sign', async () => {
    const next = testTree(seed, { account: 0, generation: 1 });
    // Relayed again, it would move the account to the tree it is on.
    await signAndRelay(
      { kind: 'rotate', newRoot: next.root, newPubSeed: next.pubSeed },
      'RootAlreadyTrusted',
    );
    const account = await accountAt(chain, addr);
    assert.deepEqual(
      [await account.root(), await account.pubSeed(), await account.nextLeaf()],
      [next.root, next.pubSeed, 0n],
    );
    // A key of the old tree no longer counts; the new tree's first key does.
    const old = sign(
      seed,
      tree,
      { ...(await requestFor(chain, addr, { kind: 'cancel' })), root: tree.root },
      leaf,
    );
    assert.equal((await revertOf(chain, relay(chain, old))).name, 'InvalidSignature');
    const fresh = sign(seed, next, await requestFor(chain, addr, { kind: 'cancel' }), 0);
    await relay(chain, fresh);
    assert.equal(await account.nextLeaf(), 1n);
  });

  // Each relay beside the least its call data alone costs (EIP-7623), on a fresh account whose
  // payees and storage are first written here, so a little above what bench/relay-gas.mjs gives.
  test('gas of one relay of each kind, within its bound of the call data floor', (t) => {
    // Measured about 1.65, 2.2, 1.5, 1.9, 2.55, 1.35 and 1.4; a signature's check costs up to
    // some 10,000 gas more or less with its digest (0.08 of a floor). The check as it was before
    // it was cut, 30,000 gas more, would break every bound.
    const bounds = {
      execute: 1.8,
      batch: 2.35,
      rotate: 1.65,
      guardians: 2.05,
      grant: 2.7,
      revoke: 1.5,
      cancel: 1.55,
    };
    for (const [kind, { used, floor }] of Object.entries(gas)) {
      const ratio = Number(used) / Number(floor);
      t.diagnostic(`${kind}: ${used} gas, floor ${floor}, x${ratio.toFixed(2)}`);
      assert.ok(used >= floor, `${kind} below its floor`);
      assert.ok(ratio <= bounds[kind], `${kind}: x${ratio.toFixed(2)} of its floor`);
    }
    assert.deepEqual(Object.keys(gas).sort(), Object.keys(bounds).sort());
  });
});

describe('the signature library against the formats library', () => {
  const chain = useChain();

  test('leafFromSig and rootFromPath agree on extreme and random values', async (t) => {
    const seed = Date.now();
    t.diagnostic(`seed ${seed}`);
    let state = BigInt(seed);
    // Words from a counter through Keccak-256: random enough, and the seed replays them.
    const word = () => toHex(keccak(u256((state += 1n))));
    const { abi, bytecode } = chain.contracts.OneTimeSigHarness;
    const harness = await new ContractFactory(abi, bytecode, await chain.signer(0)).deploy();
    const digests = [`0x${'00'.repeat(32)}`, `0x${'ff'.repeat(32)}`, word(), word(), word()];
    for (const [i, digest] of digests.entries()) {
      const sig = Array.from({ length: 67 }, word);
      const path = Array.from({ length: 10 }, word);
      const pubSeed = word();
      const leaf = [0, 1023, 511, 512, 77][i];
      const node = await harness.leafFromSig(digest, sig, pubSeed, leaf);
      assert.equal(node, toHex(leafFromSig(fromHex(digest), sig, pubSeed, leaf)), digest);
      assert.equal(
        await harness.rootFromPath(node, leaf, path),
        toHex(rootFromPath(fromHex(node), leaf, path.map(fromHex))),
        `leaf ${leaf}`,
      );
    }
  });
});

describe('forged, replayed and foreign signatures', () => {
  const chain = useChain();
  const seed = seedOf('victim');
  const tree = testTree(seed);
  const otherSeed = seedOf('other');
  const otherTree = testTree(otherSeed);
  const to = address(0xcafe);
  const payment = { kind: 'execute', target: to, value: 1000n, data: '0x', gasLimit: 100_000n };
  const flip = (hex) => hex.slice(0, -1) + (hex.endsWith('0') ? '1' : '0');

  test('each revert, and the untouched result is then accepted once', async () => {
    const addr = await createAccount(chain, tree);
    const otherAddr = await createAccount(chain, otherTree);
    const request = await requestFor(chain, addr, payment);
    const good = sign(seed, tree, request, 3);
    const foreign = sign(otherSeed, otherTree, await requestFor(chain, otherAddr, payment), 3);
    const cases = [
      ['the key number changed', { ...good, leaf: 4 }, 'InvalidSignature'],
      [
        'a signature value changed',
        { ...good, sig: good.sig.with(5, flip(good.sig[5])) },
        'InvalidSignature',
      ],
      [
        'a path node changed',
        { ...good, path: good.path.with(9, flip(good.path[9])) },
        'InvalidSignature',
      ],
      [
        'signed for the next nonce',
        sign(seed, tree, { ...request, nonce: 1 }, 3),
        'InvalidSignature',
      ],
      [
        'signed for another chain',
        sign(seed, tree, { ...request, chainId: 1 }, 3),
        'InvalidSignature',
      ],
      [
        "another account's signature",
        { ...foreign, request: { ...foreign.request, account: addr } },
        'InvalidSignature',
      ],
      ['a key past the tree', { ...good, leaf: 1024 }, 'LeafOutOfRange'],
      [
        'a deadline passed',
        sign(seed, tree, { ...request, deadline: (await chainNow(chain)) - 1 }, 3),
        'Expired',
      ],
    ];
    for (const [what, signed, error] of cases) {
      assert.equal((await revertOf(chain, relay(chain, signed))).name, error, what);
    }
    await relay(chain, good);
    assert.equal(await chain.provider.getBalance(to), 1000n);
    assert.equal((await revertOf(chain, relay(chain, good))).name, 'LeafAlreadyUsed');
    // A key below the chain's next one is refused even with a valid signature for the nonce.
    const lower = sign(seed, tree, await requestFor(chain, addr, payment), 2);
    assert.deepEqual(await revertOf(chain, relay(chain, lower)), {
      name: 'LeafAlreadyUsed',
      args: [4n, 2n],
    });
    assert.equal(await chain.provider.getBalance(to), 1000n);
  });
});

describe('guardian recovery', () => {
  const chain = useChain();
  const seed = seedOf('forgetful');
  const tree = testTree(seed);
  const found = seedOf('recovered');
  const recovered = testTree(found);

  test('two guardians start it, any signed action stops it, and after seven days it finishes', async () => {
    const addr = await createAccount(chain, tree);
    const [g1, g2, g3, stranger] = await Promise.all(
      [1, 2, 3, 5].map((i) => accountAt(chain, addr, i)),
    );
    const guardians = await Promise.all(
      [1, 2, 3].map(async (i) => (await chain.signer(i)).address),
    );
    let leaf = 0;
    const signed = async (action) =>
      relay(chain, sign(seed, tree, await requestFor(chain, addr, action), leaf++));
    const start = (g) => g.startRecovery(recovered.root, recovered.pubSeed).then((tx) => tx.wait());
    const proposal = await g1.proposalOf(recovered.root, recovered.pubSeed);
    const votes = async () => [...(await g1.support())].filter((p) => p === proposal).length;
    await signed({ kind: 'guardians', guardians });

    assert.equal((await revertOf(chain, start(stranger))).name, 'NotGuardian');
    await start(g1);
    assert.equal((await revertOf(chain, start(g1))).name, 'AlreadySupported');
    assert.equal((await g1.recovery()).startedAt, 0n, 'one guardian only proposes');
    assert.equal(await votes(), 1);
    await start(g2);
    assert.equal((await revertOf(chain, g3.finishRecovery())).name, 'RecoveryNotReady');
    await signed({ kind: 'cancel' });
    assert.equal(await votes(), 0);
    assert.equal((await revertOf(chain, g3.finishRecovery())).name, 'NoRecovery');

    await start(g1);
    await start(g3);
    await signed(oneWei(address(0xbeef)));
    assert.equal(await votes(), 0, 'any signed action stops it');

    await start(g2);
    await start(g3);
    await advance(chain, 7 * DAY - 60);
    assert.equal((await revertOf(chain, g1.finishRecovery())).name, 'RecoveryNotReady');
    await advance(chain, 60);
    await (await g1.finishRecovery()).wait();
    const account = await accountAt(chain, addr);
    assert.deepEqual(
      [
        await account.root(),
        await account.pubSeed(),
        await account.nextLeaf(),
        await account.nonce(),
      ],
      [recovered.root, recovered.pubSeed, 0n, 3n],
    );
    // The lost tree signs nothing any more; the recovered one does.
    const cancel = await requestFor(chain, addr, { kind: 'cancel' });
    const old = sign(seed, tree, { ...cancel, root: tree.root }, leaf);
    assert.equal((await revertOf(chain, relay(chain, old))).name, 'InvalidSignature');
    await relay(chain, sign(found, recovered, cancel, 0));
    assert.equal(await account.nonce(), 4n);
  });
});

/** An execute action sending 1 wei to `to`. */
function oneWei(to) {
  return { kind: 'execute', target: to, value: 1n, data: '0x', gasLimit: 50_000n };
}
