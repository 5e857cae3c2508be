// Attacks on the account contract by those who handle a signed result or hold a guardian's key,
// each run on a local chain (anvil) against results signed by the formats library: a relayer
// that starves a signed call, a guardian that keeps the other two from recovering, an old tree
// installed again, the rotation key spent on any action but a rotation, a deadline stretched by a
// second.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ContractFactory, Interface } from 'ethers';
import { NETWORKS, relayAboveBlock, relayCalldata, relayGas } from '../../sdk/src/index.js';
import {
  accountAt,
  advance,
  chainNow,
  createAccount,
  deploy,
  relay,
  relayWithGas,
  requestFor,
  revertOf,
  seedOf,
  sign,
  testTree,
  useChain,
} from './chain-fixture.js';

const DAY = 86_400;
const address = (n) => `0x${n.toString(16).padStart(40, '0')}`;
const oneWei = (to) => ({ kind: 'execute', target: to, value: 1n, data: '0x', gasLimit: 50_000n });

describe('a relayer cannot starve a signed call', () => {
  const chain = useChain();
  const seed = seedOf('starved');
  const tree = testTree(seed, undefined, 8);

  test('through a callee that survives an inner out-of-gas, at the estimate and above it, every mined relay ran the call whole', async (t) => {
    const addr = await createAccount(chain, tree);
    const { abi, bytecode } = chain.contracts.BestEffort;
    const callee = await new ContractFactory(abi, bytecode, await chain.signer(0)).deploy();
    const events = new Interface(abi);
    // About 265,000 gas of hashing in an inner call, inside a call signed with 300,000.
    const action = {
      kind: 'execute',
      target: await callee.getAddress(),
      value: 0n,
      data: events.encodeFunctionData('work', [2300]),
      gasLimit: 300_000n,
    };
    let leaf = 0;
    for (const factor of [1, 1.1, 1.2, 1.35, 1.6]) {
      const signed = sign(seed, tree, await requestFor(chain, addr, action), leaf);
      const from = await chain.signer(0);
      const data = relayCalldata(signed);
      const estimate = await from.estimateGas({ to: addr, data });
      // tavu's own figure, from the signed gas and the signature's check, needs no estimate.
      assert.ok(relayGas(signed, data).gas >= estimate, 'tavu would send less than needed');
      const gas = (estimate * BigInt(Math.round(factor * 100))) / 100n;
      const receipt = await relayWithGas(chain, signed, gas);
      t.diagnostic(`x${factor}: ${gas} gas, status ${receipt.status}`);
      if (receipt.status !== 1) continue;
      const ran = receipt.logs.map((log) => events.parseLog(log)).find((e) => e?.name === 'Ran');
      assert.equal(ran?.args.whole, true, `x${factor} of the estimate ran the call short`);
      leaf += 1;
    }
    assert.ok(leaf > 0, 'some relay was mined');
  });

  // What a callee reads first thing, against what it was signed for: a few instructions of its
  // own, well below the 1/64 (15,600 at 1,000,000) that a missing term of the check would cost.
  const ENTRY_SLACK = 500n;
  const probedGas = (receipt, probe) =>
    receipt.logs.map((log) => probe.interface.parseLog(log)).find((e) => e?.name === 'Probed')?.args
      .gas;

  test("tavu's gas relays a call signed with 1, 3 and 10 million gas, each handed all of it", async () => {
    const own = testTree(seed, { account: 1, generation: 0 }, 3);
    const addr = await createAccount(chain, own);
    const probe = await deploy(chain, 'GasProbe');
    const target = (await probe.getAddress()).toLowerCase();
    let leaf = 0;
    for (const signedGas of [1_000_000n, 3_000_000n, 10_000_000n]) {
      const action = { kind: 'execute', target, value: 0n, data: '0x', gasLimit: signedGas };
      const signed = sign(seed, own, await requestFor(chain, addr, action), leaf);
      const receipt = await relayWithGas(
        chain,
        signed,
        relayGas(signed, relayCalldata(signed)).gas,
      );
      assert.equal(receipt.status, 1, `tavu's gas for ${signedGas} signed did not relay`);
      const got = probedGas(receipt, probe);
      assert.ok(got >= signedGas - ENTRY_SLACK, `${got} gas of the signed ${signedGas}`);
      leaf += 1;
    }
  });

  test("a batch's calls share its budget: a later call gets what the earlier left, whatever gas the relay brings", async (t) => {
    const own = testTree(seed, { account: 3, generation: 0 }, 2);
    const addr = await createAccount(chain, own);
    const toll = await deploy(chain, 'Toll');
    const probe = await deploy(chain, 'GasProbe');
    const action = {
      kind: 'batch',
      calls: [
        {
          target: await toll.getAddress(),
          value: 0n,
          data: toll.interface.encodeFunctionData('pay'),
        },
        { target: await probe.getAddress(), value: 0n, data: '0x' },
      ],
      gasLimit: 300_000n,
    };
    const gotWith = async (leaf, times) => {
      const signed = sign(seed, own, await requestFor(chain, addr, action), leaf);
      // After signing, an unsigned change makes the first call cost some 150,000 more.
      await (await toll.setRounds(1_800n)).wait();
      const gas = (relayGas(signed, relayCalldata(signed)).gas * times) / 100n;
      const receipt = await relayWithGas(chain, signed, gas);
      assert.equal(receipt.status, 1, `relay with ${gas} gas`);
      await (await toll.setRounds(0n)).wait();
      return probedGas(receipt, probe);
    };
    const [atTavu, atTwice] = [await gotWith(0, 100n), await gotWith(1, 200n)];
    t.diagnostic(`the later call got ${atTavu} gas at tavu's gas, ${atTwice} at twice it`);
    // The probe ran on what the toll left of the one budget, as the review and the contract say.
    assert.ok(atTavu < 200_000n, `the later call got ${atTavu}`);
    assert.ok(atTavu > 50_000n, `the later call got ${atTavu}`);
    // And the relayer's gas made no difference to it.
    const gap = atTavu > atTwice ? atTavu - atTwice : atTwice - atTavu;
    assert.ok(gap < 100n, `${atTavu} against ${atTwice}`);
  });

  test('the least gas that relays a call signed with 3,000,000 still hands it all of them', async () => {
    const own = testTree(seed, { account: 2, generation: 0 }, 1);
    const addr = await createAccount(chain, own);
    const probe = await deploy(chain, 'GasProbe');
    const target = (await probe.getAddress()).toLowerCase();
    const signedGas = 3_000_000n;
    const action = { kind: 'execute', target, value: 0n, data: '0x', gasLimit: signedGas };
    const signed = sign(seed, own, await requestFor(chain, addr, action), 0);
    // A relay that fails reverts whole and leaves the key unused, so the same result is sent
    // again with more or less gas until the least that is mined with success is found.
    let [low, high] = [signedGas, relayGas(signed, relayCalldata(signed)).gas];
    const pass = async (gas) =>
      await chain.provider.call({ to: addr, data: relayCalldata(signed), gasLimit: gas }).then(
        () => true,
        () => false,
      );
    assert.ok(await pass(high), "tavu's gas does not relay");
    while (high - low > 1n) {
      const mid = (low + high) / 2n;
      if (await pass(mid)) high = mid;
      else low = mid;
    }
    const receipt = await relayWithGas(chain, signed, high);
    assert.equal(receipt.status, 1);
    const got = probedGas(receipt, probe);
    assert.ok(got >= signedGas - ENTRY_SLACK, `${got} gas of the signed ${signedGas}`);
  });

  test("the most gas the signer lets a call sign on the local fork relays in one of its blocks; what the account's own check lets through beyond it does not", async () => {
    const own = testTree(seed, { account: 4, generation: 0 }, 1);
    const addr = await createAccount(chain, own);
    const probe = await deploy(chain, 'GasProbe');
    const target = (await probe.getAddress()).toLowerCase();
    const block = BigInt(NETWORKS.find((n) => n.id === 'fork').blockGasLimit);
    assert.equal((await chain.provider.getBlock('latest')).gasLimit, block);
    const base = await requestFor(chain, addr, null);
    const at = (gasLimit) => ({
      ...base,
      action: { kind: 'execute', target, value: 0n, data: '0x', gasLimit },
    });
    // The signer's figure, as its review applies it.
    let [top, over] = [0n, block];
    while (over - top > 1n) {
      const mid = (top + over) / 2n;
      if (relayAboveBlock(at(mid), block)) over = mid;
      else top = mid;
    }
    const signed = sign(seed, own, at(top), 0);
    const gas = relayGas(signed, relayCalldata(signed)).gas;
    assert.ok(gas <= block, `tavu would send ${gas}`);
    const receipt = await relayWithGas(chain, signed, gas);
    assert.equal(receipt.status, 1, `${top} signed, relayed with ${gas}`);
    const got = probedGas(receipt, probe);
    assert.ok(got >= top - ENTRY_SLACK, `${got} gas of the signed ${top}`);

    // The most the account's own check takes on this block: the signed gas with both 1/64s on
    // top within it. Between that and the signer's figure, no relay gets through.
    const passesCheck = (g) => g + g / 63n + (g + g / 63n) / 63n <= block;
    let [most, beyond] = [top, block];
    while (beyond - most > 1n) {
      const mid = (most + beyond) / 2n;
      if (passesCheck(mid)) most = mid;
      else beyond = mid;
    }
    assert.ok(most > top, `the account's check stops at ${most}, the signer at ${top}`);
    for (const gasLimit of [top + 1n, most]) {
      const heavy = sign(seed, own, { ...at(gasLimit), nonce: base.nonce + 1 }, 1);
      const failed = await relayWithGas(chain, heavy, block);
      assert.equal(failed.status, 0, `${gasLimit} signed relayed in a whole block`);
    }
    assert.equal(Number(await (await accountAt(chain, addr)).nextLeaf()), 1, 'no key spent');
  });
});

describe('guardians cannot block each other', () => {
  const chain = useChain();
  const seed = seedOf('guarded');
  const tree = testTree(seed);
  const x = testTree(seedOf('rescue x'), undefined, 1);
  const y = testTree(seedOf('rescue y'), undefined, 1);

  test('A votes X, C votes Y, B votes X: the recovery to X starts and finishes after seven days', async () => {
    const addr = await createAccount(chain, tree);
    const guardians = await Promise.all(
      [1, 2, 3].map(async (i) => (await chain.signer(i)).address),
    );
    await relay(
      chain,
      sign(seed, tree, await requestFor(chain, addr, { kind: 'guardians', guardians }), 0),
    );
    const [a, b, c] = await Promise.all([1, 2, 3].map((i) => accountAt(chain, addr, i)));
    const vote = async (g, t) => (await g.startRecovery(t.root, t.pubSeed)).wait();
    await vote(a, x);
    await vote(c, y);
    await vote(b, x);
    await advance(chain, 7 * DAY);
    await (await c.finishRecovery()).wait();
    const account = await accountAt(chain, addr);
    assert.deepEqual([await account.root(), await account.pubSeed()], [x.root, x.pubSeed]);
  });
});

describe('a tree the account trusted is never trusted again', () => {
  const chain = useChain();
  const seed = seedOf('returning');
  const r0 = testTree(seed, { account: 0, generation: 0 });
  const r1 = testTree(seed, { account: 0, generation: 1 });

  test('neither a rotation back to R0 nor a recovery to R0 is accepted', async () => {
    const addr = await createAccount(chain, r0);
    const guardians = await Promise.all(
      [1, 2, 3].map(async (i) => (await chain.signer(i)).address),
    );
    await relay(
      chain,
      sign(seed, r0, await requestFor(chain, addr, { kind: 'guardians', guardians }), 0),
    );
    await relay(
      chain,
      sign(
        seed,
        r0,
        await requestFor(chain, addr, { kind: 'rotate', newRoot: r1.root, newPubSeed: r1.pubSeed }),
        1,
      ),
    );
    const back = sign(
      seed,
      r1,
      await requestFor(chain, addr, { kind: 'rotate', newRoot: r0.root, newPubSeed: r0.pubSeed }),
      0,
    );
    await assert.rejects(relay(chain, back), 'rotation back to R0');
    const a = await accountAt(chain, addr, 1);
    await assert.rejects(
      a.startRecovery(r0.root, r0.pubSeed).then((tx) => tx.wait()),
      'recovery to R0',
    );
    assert.equal(await (await accountAt(chain, addr)).root(), r1.root);
  });
});

describe('key 1023 is kept for rotation', () => {
  const chain = useChain();
  const seed = seedOf('last key');
  const tree = testTree(seed, undefined, 1, [1023]);

  test('every other kind signed with key 1023 is refused; a rotation with it is accepted', async () => {
    const addr = await createAccount(chain, tree);
    const payee = address(0xd00d);
    const endTime = BigInt((await chainNow(chain)) + 3_600);
    const others = [
      oneWei(payee),
      { kind: 'batch', calls: [{ target: payee, value: 1n, data: '0x' }], gasLimit: 50_000n },
      { kind: 'guardians', guardians: [address(0x61), address(0x62), address(0x63)] },
      {
        kind: 'grant',
        agent: address(0xa9),
        token: address(0),
        dailyCap: 1n,
        endTime,
        payees: [payee],
      },
      { kind: 'revoke', agent: address(0xa9), token: address(0) },
      { kind: 'cancel' },
    ];
    for (const action of others) {
      const signed = sign(seed, tree, await requestFor(chain, addr, action), 1023);
      assert.equal(
        (await revertOf(chain, relay(chain, signed))).name,
        'KeyReservedForRotation',
        action.kind,
      );
    }
    assert.equal(await chain.provider.getBalance(payee), 0n);
    const next = testTree(seed, { account: 0, generation: 1 }, 0);
    const rotate = { kind: 'rotate', newRoot: next.root, newPubSeed: next.pubSeed };
    await relay(chain, sign(seed, tree, await requestFor(chain, addr, rotate), 1023));
    assert.equal(await (await accountAt(chain, addr)).root(), next.root);
  });
});

describe('deadlines', () => {
  const chain = useChain();
  const seed = seedOf('punctual');
  const tree = testTree(seed);

  test("the deadline's last second is accepted and the next one refused", async () => {
    const addr = await createAccount(chain, tree);
    const at = async (seconds, signed) => {
      await chain.provider.send('evm_setNextBlockTimestamp', [seconds]);
      return relayWithGas(chain, signed, 1_000_000n);
    };
    const deadline = (await chainNow(chain)) + 100;
    const late = sign(
      seed,
      tree,
      await requestFor(chain, addr, oneWei(address(0x1a7e)), { deadline }),
      0,
    );
    assert.equal((await at(deadline + 1, late)).status, 0, 'one second late');
    const onTime = sign(
      seed,
      tree,
      await requestFor(chain, addr, oneWei(address(0x1a7e)), { deadline: deadline + 10 }),
      0,
    );
    assert.equal((await at(deadline + 10, onTime)).status, 1, 'in its last second');
  });
});

describe('bad input reverts with its named error and records nothing', () => {
  const chain = useChain();
  const seed = seedOf('bad input');
  const tree = testTree(seed);

  test('a relay short of gas, signed gas above the block, double and foreign votes, a recovery to the current root', async () => {
    const addr = await createAccount(chain, tree);
    const account = await accountAt(chain, addr);
    const guardians = await Promise.all(
      [1, 2, 3].map(async (i) => (await chain.signer(i)).address),
    );
    await relay(
      chain,
      sign(seed, tree, await requestFor(chain, addr, { kind: 'guardians', guardians }), 0),
    );
    const [a, stranger] = await Promise.all([1, 5].map((i) => accountAt(chain, addr, i)));
    const x = testTree(seedOf('bad input x'), undefined, 1);
    await (await a.startRecovery(x.root, x.pubSeed)).wait();
    const before = async () => [
      await account.nonce(),
      await account.nextLeaf(),
      [...(await account.support())],
    ];
    const state = await before();

    const call = sign(seed, tree, await requestFor(chain, addr, oneWei(address(0x5a7e))), 1);
    const data = relayCalldata(call);
    const estimate = await chain.provider.estimateGas({ to: addr, data });
    const block = (await chain.provider.getBlock('latest')).gasLimit;
    const huge = sign(
      seed,
      tree,
      await requestFor(chain, addr, {
        kind: 'batch',
        calls: [{ target: address(0x5a7e), value: 1n, data: '0x' }],
        // With the 1/64 the call keeps back, a whole block; with the proxy's, more.
        gasLimit: (block * 63n) / 64n,
      }),
      1,
    );
    const endless = sign(
      seed,
      tree,
      await requestFor(chain, addr, { ...oneWei(address(0x5a7e)), gasLimit: 2n ** 256n - 1n }),
      1,
    );
    const cases = [
      [
        'a relay short of gas for its call',
        () => chain.provider.call({ to: addr, data, gasLimit: estimate - 10_000n }),
        'InsufficientGasForCall',
        [0n, 50_000n],
      ],
      ['a batch signed for more gas than a block', () => relay(chain, huge), 'GasLimitAboveBlock'],
      ['a call signed for 2^256 - 1 gas', () => relay(chain, endless), 'GasLimitAboveBlock'],
      ['a guardian voting twice', () => a.startRecovery(x.root, x.pubSeed), 'AlreadySupported'],
      ['a stranger voting', () => stranger.startRecovery(x.root, x.pubSeed), 'NotGuardian'],
      [
        'a recovery to the current root',
        () => a.startRecovery(tree.root, tree.pubSeed),
        'RootAlreadyTrusted',
      ],
      ['finishing what never started', () => a.finishRecovery(), 'NoRecovery'],
    ];
    for (const [what, attempt, name, args] of cases) {
      const error = await revertOf(chain, attempt());
      assert.equal(error.name, name, what);
      if (args) assert.deepEqual(error.args, args, what);
    }
    assert.deepEqual(await before(), state, 'nothing recorded');
    // The same result, given its gas, goes through.
    await relayWithGas(chain, call, estimate);
    assert.equal(await account.nonce(), state[0] + 1n);
  });
});

describe('what callees answer', () => {
  const chain = useChain();
  const seed = seedOf('callees');
  const tree = testTree(seed);

  test('return data costs the relay nothing on success; a failure passes on at most 512 octets of it', async () => {
    const addr = await createAccount(chain, tree);
    const loud = await deploy(chain, 'Loud');
    const target = await loud.getAddress();
    const shout = (size) => ({
      kind: 'execute',
      target,
      value: 0n,
      data: loud.interface.encodeFunctionData('shout', [size]),
      gasLimit: 1_000_000n,
    });
    let leaf = 0;
    const relayed = async (action) =>
      (await relay(chain, sign(seed, tree, await requestFor(chain, addr, action), leaf++))).gasUsed;
    await relayed(shout(0));
    const quiet = await relayed(shout(0));
    const loudGas = await relayed(shout(600_000));
    // What the callee pays itself for 600,000 octets of memory (740,000 gas), read from the chain
    // directly. Copying them into the account would cost as much again; one signature's check
    // differs from another's by some thousands.
    const own = (await loud.shout.estimateGas(600_000)) - (await loud.shout.estimateGas(0));
    assert.ok(
      loudGas - quiet < own + 50_000n,
      `${loudGas - quiet} gas more, the callee's own ${own}`,
    );

    const failing = sign(
      seed,
      tree,
      await requestFor(chain, addr, {
        ...shout(0),
        data: loud.interface.encodeFunctionData('fail', [2_000]),
      }),
      leaf,
    );
    const error = await revertOf(chain, relay(chain, failing));
    assert.equal(error.name, 'CallFailed');
    assert.equal((error.args[1].length - 2) / 2, 512);
  });

  test('an account takes ether and safe token transfers; the implementation refuses them', async () => {
    const addr = await createAccount(chain, testTree(seedOf('receiver'), undefined, 1));
    const from = await chain.signer(0);
    const [account, implementation] = await Promise.all(
      [addr, chain.implementation].map((a) => accountAt(chain, a)),
    );
    // The magic values of ERC-165, ERC-721 and ERC-1155.
    const who = address(0x1);
    const answers = async (c) => [
      await c.onERC721Received(who, who, 1, '0x'),
      await c.onERC1155Received(who, who, 1, 2, '0x'),
      await c.onERC1155BatchReceived(who, who, [1], [2], '0x'),
    ];
    assert.deepEqual(await answers(account), ['0x150b7a02', '0xf23a6e61', '0xbc197c81']);
    for (const [id, yes] of [
      ['0x01ffc9a7', true],
      ['0x150b7a02', true],
      ['0x4e2312e0', true],
      ['0xffffffff', false],
      ['0x80ac58cd', false],
    ]) {
      assert.equal(await account.supportsInterface(id), yes, id);
    }
    await (await from.sendTransaction({ to: addr, value: 5n })).wait();
    assert.equal(await chain.provider.getBalance(addr), 10n * 10n ** 18n + 5n);
    for (const refused of [
      () => implementation.onERC721Received(who, who, 1, '0x'),
      () => implementation.onERC1155Received(who, who, 1, 2, '0x'),
      () => from.sendTransaction({ to: chain.implementation, value: 5n }),
    ]) {
      assert.equal((await revertOf(chain, refused())).name, 'NotAnAccount');
    }
    assert.equal(await chain.provider.getBalance(chain.implementation), 0n);
  });
});
