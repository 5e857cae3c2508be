// Random sequences on a local chain (anvil) against one account: relays of every kind, some
// starved of gas or signed with a used key or key 1023, guardians' votes in every order, time
// moved across the seven days of a recovery, rotations and recoveries, an agent's spends around
// UTC midnight. A model predicts each outcome; after each step the chain must agree with it and
// keep these invariants: a key is accepted once per root; no root is trusted twice; the nonce
// rises by one per accepted relay; every accepted relay's calls had their signed gas; an agent's
// spend in one UTC day never exceeds its cap; a recovery finishes only after seven days and two
// guardians.
//
// QUORVEL_CHAIN_STEPS sets the number of steps (300 here, 5,000 in scripts/test-slow);
// QUORVEL_TEST_SEED replays a run.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import fc from 'fast-check';
import { ETH, relayCalldata, relayGas } from '../../sdk/src/index.js';
import { SEED } from '../../sdk/test/support/seed.js';
import {
  accountAt,
  calldataFloor,
  chainNow,
  createAccount,
  deploy,
  receiptOf,
  requestFor,
  seedOf,
  sign,
  testTree,
  useChain,
} from './chain-fixture.js';

const STEPS = Number(process.env.QUORVEL_CHAIN_STEPS ?? 300);
const DAY = 86_400;
const DELAY = 7 * DAY;
// Keys of each test tree that are real (the rest are filler), and the last key, 1023.
const REAL_KEYS = 24;
const LAST = 1023;
const CAP = 1_000n;
const PAYEE = '0x00000000000000000000000000000000000fee00';
// The gas a relay's calls are signed with: the usual 150,000, or a large one, where the 1/64
// that each call (and the proxy's delegatecall) keeps back is more than the check's margins.
const SIGNED_GAS = 150_000n;
const signedGas = fc.oneof(
  { weight: 2, arbitrary: fc.constant(SIGNED_GAS) },
  { weight: 1, arbitrary: fc.bigInt({ min: 320_001n, max: 4_000_000n }) },
);
// What a batch spends around each probe, at most: a cold call with ether, the probe's event and
// the loop. A starved call gets a small part of its signed gas, far below this.
const BATCH_CALL_COST = 15_000n;
const ENTRY_SLACK = 500n;

const ZERO = `0x${'0'.repeat(64)}`;

const step = fc.oneof(
  {
    weight: 4,
    arbitrary: fc.record({
      type: fc.constant('relay'),
      kind: fc.constantFrom('execute', 'batch', 'rotate', 'guardians', 'grant', 'revoke', 'cancel'),
      key: fc.constantFrom('next', 'next', 'next', 'skip', 'used', 'last'),
      // One relay in four is sent with some part of the gas it needs, or a little more.
      starve: fc.oneof(
        { weight: 3, arbitrary: fc.constant(null) },
        { weight: 1, arbitrary: fc.double({ min: 0.5, max: 1.3, noNaN: true }) },
      ),
      oldRoot: fc.boolean(),
      endHours: fc.integer({ min: 1, max: 72 }),
      signedGas,
    }),
  },
  {
    weight: 5,
    arbitrary: fc.record({
      type: fc.constant('vote'),
      guardian: fc.integer({ min: 0, max: 3 }),
      target: fc.constantFrom('x', 'x', 'x', 'y', 'current', 'old'),
    }),
  },
  {
    weight: 3,
    arbitrary: fc.record({ type: fc.constant('finish'), guardian: fc.integer({ min: 0, max: 3 }) }),
  },
  {
    weight: 3,
    arbitrary: fc.record({
      type: fc.constant('wait'),
      seconds: fc.constantFrom(60, 3_600, DAY, 3 * DAY, DELAY - 1, DELAY, DELAY),
    }),
  },
  {
    weight: 3,
    arbitrary: fc.record({
      type: fc.constant('spend'),
      amount: fc.constantFrom(1n, 300n, 700n, 1_000n),
      when: fc.constantFrom('now', 'before midnight', 'at midnight'),
    }),
  },
);

describe('random sequences against the account on the chain', () => {
  const chain = useChain();

  test(`${STEPS} steps keep the model and the invariants`, { timeout: 3_600_000 }, async (t) => {
    t.diagnostic(`random seed ${SEED} (QUORVEL_TEST_SEED=${SEED} replays it)`);
    const [steps] = fc.sample(fc.array(step, { minLength: STEPS, maxLength: STEPS }), {
      seed: SEED,
      numRuns: 1,
    });
    // The account starts with its guardians and an allowance, as an owner would set it up.
    const setUp = ['guardians', 'grant'].map((kind) => ({
      type: 'relay',
      kind,
      key: 'next',
      starve: null,
      oldRoot: false,
      endHours: 72,
      signedGas: SIGNED_GAS,
    }));
    await runSteps(chain, [...setUp, ...steps], t);
  });
});

async function runSteps(chain, steps, t) {
  const probe = await deploy(chain, 'GasProbe');
  const probeAt = (await probe.getAddress()).toLowerCase();
  const signers = await Promise.all([1, 2, 3, 5, 4].map((i) => chain.signer(i)));
  const [guardianAddrs, agent] = [signers.slice(0, 3).map((s) => s.address), signers[4]];
  const accounts = {};
  let made = 0;
  // Each tree the owner (or a recovery) may move to: its own seed, so that it signs.
  const newTree = (label) => {
    const seed = seedOf(`property ${label} ${made++}`);
    return { seed, tree: testTree(seed, undefined, REAL_KEYS, [LAST]) };
  };

  const first = newTree('first');
  const addr = await createAccount(chain, first.tree);
  const account = await accountAt(chain, addr);
  for (const [i, s] of signers.entries())
    accounts[i] = await accountAt(chain, addr, [1, 2, 3, 5, 4][i]);
  const iface = account.interface;

  // The model.
  const m = {
    current: first,
    trusted: new Set([first.tree.root]),
    nonce: 0n,
    nextLeaf: 0,
    guardians: [],
    votes: new Map(), // guardian index -> proposal root
    started: null, // { root, at }
    allowance: null, // { cap, endTime, day, spent }
    targets: { x: newTree('x'), y: newTree('y') },
    accepted: new Set(), // root/leaf
    spentByDay: new Map(),
  };
  const counts = { accepted: 0, refused: 0, starved: 0, votes: 0, finished: 0, spends: 0 };

  const send = async (from, to, data, gasLimit) => {
    const sent = await from.sendTransaction({ to, data, gasLimit });
    return receiptOf(chain, sent.hash);
  };
  const errorOf = async (to, data, from) => {
    try {
      await chain.provider.call({ to, data, from, gasLimit: 5_000_000n });
      return 'ok';
    } catch (error) {
      const raw = error?.data ?? error?.info?.error?.data;
      return (typeof raw === 'string' && chain.iface.parseError(raw)?.name) || 'reverted';
    }
  };
  const at = async (seconds) => chain.provider.send('evm_setNextBlockTimestamp', [seconds]);

  const actionFor = async (s) => {
    switch (s.kind) {
      case 'execute':
        return { kind: 'execute', target: probeAt, value: 1n, data: '0x', gasLimit: s.signedGas };
      case 'batch':
        return {
          kind: 'batch',
          calls: [0n, 1n, 0n].map((value) => ({ target: probeAt, value, data: '0x' })),
          gasLimit: s.signedGas,
        };
      case 'rotate': {
        const used = [...m.trusted].filter((r) => r !== m.current.tree.root);
        if (s.oldRoot && used.length > 0) {
          const root = used[used.length - 1];
          return { kind: 'rotate', newRoot: root, newPubSeed: m.current.tree.pubSeed, old: true };
        }
        const next = newTree('rotation');
        return { kind: 'rotate', newRoot: next.tree.root, newPubSeed: next.tree.pubSeed, next };
      }
      case 'guardians':
        return { kind: 'guardians', guardians: guardianAddrs };
      case 'grant':
        return {
          kind: 'grant',
          agent: agent.address,
          token: ETH,
          dailyCap: CAP,
          endTime: BigInt((await chainNow(chain)) + s.endHours * 3_600),
          payees: [PAYEE],
        };
      case 'revoke':
        return { kind: 'revoke', agent: agent.address, token: ETH };
      default:
        return { kind: 'cancel' };
    }
  };

  // The account's refusals, in the order it checks.
  const predictRelay = (action, leaf) => {
    if (action.kind === 'rotate' && m.trusted.has(action.newRoot)) return 'RootAlreadyTrusted';
    if (leaf === LAST && action.kind !== 'rotate') return 'KeyReservedForRotation';
    if (leaf < m.nextLeaf) return 'LeafAlreadyUsed';
    return 'ok';
  };

  const relayStep = async (s) => {
    let key = s.key;
    // Near the end of the real keys, the owner moves to a new tree with key 1023.
    if (m.nextLeaf >= REAL_KEYS - 3) key = 'last';
    const action = await actionFor(
      key === 'last' && m.nextLeaf >= REAL_KEYS - 3 ? { ...s, kind: 'rotate', oldRoot: false } : s,
    );
    const leaf =
      key === 'last'
        ? LAST
        : key === 'used' && m.nextLeaf > 0
          ? m.nextLeaf - 1
          : key === 'skip'
            ? m.nextLeaf + 1
            : m.nextLeaf;
    const { old, next, ...signedAction } = action;
    const request = await requestFor(chain, addr, signedAction);
    assert.equal(request.root, m.current.tree.root);
    assert.equal(BigInt(request.nonce), m.nonce);
    const signed = sign(m.current.seed, m.current.tree, request, leaf);
    const data = relayCalldata(signed);
    const expected = predictRelay(signedAction, leaf);
    const observed = await errorOf(addr, data, signers[0].address);
    assert.equal(observed, expected, `${action.kind} with key ${leaf}`);
    if (expected !== 'ok') {
      counts.refused += 1;
      return;
    }
    const estimate = await chain.provider.estimateGas({ to: addr, data });
    // tavu's own figure for a relay that calls out, from the signed gas and the signature's
    // check, is never below what the node finds it needs.
    if (action.kind === 'execute' || action.kind === 'batch') {
      assert.ok(relayGas(signed, data).gas >= estimate, `tavu's gas for ${action.kind}`);
    }
    // A starved relay still carries its call data's floor, below which no node takes it.
    const floor = calldataFloor(data);
    const starved = s.starve ? BigInt(Math.floor(Number(estimate) * s.starve)) : 0n;
    const gas = s.starve ? (starved > floor ? starved : floor) : (estimate * 11n) / 10n;
    const receipt = await send(await chain.signer(0), addr, data, gas);
    if (receipt.status !== 1) {
      counts.starved += 1;
      return;
    }
    // Accepted: one Authorized event naming this nonce and key, each call with its signed gas.
    const logs = receipt.logs.map((l) => {
      try {
        return (l.address.toLowerCase() === addr ? iface : probe.interface).parseLog(l);
      } catch {
        return null;
      }
    });
    const authorized = logs.filter((e) => e?.name === 'Authorized');
    assert.deepEqual(
      authorized.map((e) => [e.args.nonce, Number(e.args.leaf)]),
      [[m.nonce, leaf]],
    );
    const mark = `${m.current.tree.root}/${leaf}`;
    assert.ok(!m.accepted.has(mark), `key ${leaf} of a root accepted twice`);
    m.accepted.add(mark);
    const probed = logs.filter((e) => e?.name === 'Probed').map((e) => e.args.gas);
    const calls = action.kind === 'execute' ? 1 : action.kind === 'batch' ? 3 : 0;
    assert.equal(probed.length, calls);
    probed.forEach((got, i) => {
      const due = action.gasLimit - BigInt(i) * BATCH_CALL_COST - ENTRY_SLACK;
      assert.ok(got >= due, `call ${i} got ${got} gas of its signed ${action.gasLimit}`);
    });
    counts.accepted += 1;
    m.nonce += 1n;
    m.nextLeaf = leaf + 1;
    m.votes.clear();
    m.started = null;
    if (action.kind === 'rotate') {
      assert.ok(!m.trusted.has(action.newRoot), 'a root trusted twice');
      m.trusted.add(action.newRoot);
      m.current = next;
      m.nextLeaf = 0;
    } else if (action.kind === 'guardians') {
      m.guardians = guardianAddrs;
    } else if (action.kind === 'grant') {
      const kept = m.allowance ?? { day: 0, spent: 0n };
      m.allowance = { ...kept, cap: CAP, endTime: Number(action.endTime) };
    } else if (action.kind === 'revoke') {
      m.allowance = null;
    }
  };

  const voteStep = async (s) => {
    const targets = {
      x: m.targets.x.tree,
      y: m.targets.y.tree,
      current: m.current.tree,
      old: { root: [...m.trusted][0], pubSeed: m.current.tree.pubSeed },
    };
    const target = targets[s.target];
    const data = iface.encodeFunctionData('startRecovery', [target.root, target.pubSeed]);
    const from = signers[s.guardian];
    const isGuardian = s.guardian < 3 && m.guardians.length === 3;
    const expected = !isGuardian
      ? 'NotGuardian'
      : m.trusted.has(target.root)
        ? 'RootAlreadyTrusted'
        : m.started
          ? 'RecoveryUnderWay'
          : m.votes.get(s.guardian) === target.root
            ? 'AlreadySupported'
            : 'ok';
    assert.equal(await errorOf(addr, data, from.address), expected, `vote ${JSON.stringify(s)}`);
    if (expected !== 'ok') return;
    const receipt = await send(from, addr, data, 300_000n);
    assert.equal(receipt.status, 1);
    counts.votes += 1;
    m.votes.set(s.guardian, target.root);
    const agreeing = [...m.votes.values()].filter((r) => r === target.root).length;
    if (agreeing >= 2) {
      const block = await chain.provider.getBlock(receipt.blockNumber);
      m.started = { root: target.root, tree: target, at: block.timestamp, label: s.target };
    }
    const started = await account.recovery();
    assert.equal(started.startedAt === 0n ? null : started.newRoot, m.started?.root ?? null);
  };

  const finishStep = async (s) => {
    const from = signers[s.guardian];
    const now = (await chainNow(chain)) + 1;
    await at(now);
    const isGuardian = s.guardian < 3 && m.guardians.length === 3;
    const ready = m.started && now >= m.started.at + DELAY;
    const receipt = await send(from, addr, iface.encodeFunctionData('finishRecovery'), 400_000n);
    assert.equal(receipt.status === 1, Boolean(isGuardian && ready), `finish ${JSON.stringify(s)}`);
    if (receipt.status !== 1) return;
    // Finished only after seven days and two guardians' votes for the same tree.
    const agreeing = [...m.votes.values()].filter((r) => r === m.started.root).length;
    assert.ok(agreeing >= 2 && now >= m.started.at + DELAY);
    assert.ok(!m.trusted.has(m.started.root), 'a root trusted twice');
    counts.finished += 1;
    m.trusted.add(m.started.root);
    const label = m.started.label;
    m.current = m.targets[label];
    m.targets[label] = newTree(label);
    m.nextLeaf = 0;
    m.votes.clear();
    m.started = null;
  };

  const spendStep = async (s) => {
    const latest = await chainNow(chain);
    let when = latest + 1;
    if (s.when !== 'now') {
      const midnight = (Math.floor(latest / DAY) + 1) * DAY;
      when =
        s.when === 'at midnight'
          ? midnight
          : midnight - 1 > latest
            ? midnight - 1
            : midnight + DAY - 1;
    }
    await at(when);
    const a = m.allowance;
    const day = Math.floor(when / DAY);
    const spentToday = a && a.day === day ? a.spent : 0n;
    const ok = a !== null && when <= a.endTime && spentToday + s.amount <= a.cap;
    const data = iface.encodeFunctionData('spend', [ETH, PAYEE, s.amount]);
    const receipt = await send(agent, addr, data, 200_000n);
    assert.equal(receipt.status === 1, ok, `spend ${s.amount} at ${when}`);
    if (!ok) return;
    counts.spends += 1;
    m.allowance = { ...a, day, spent: spentToday + s.amount };
    const total = (m.spentByDay.get(day) ?? 0n) + s.amount;
    assert.ok(total <= CAP, `spent ${total} in one UTC day`);
    m.spentByDay.set(day, total);
  };

  for (const [i, s] of steps.entries()) {
    try {
      if (s.type === 'relay') await relayStep(s);
      else if (s.type === 'vote') await voteStep(s);
      else if (s.type === 'finish') await finishStep(s);
      else if (s.type === 'spend') await spendStep(s);
      else
        await chain.provider
          .send('evm_increaseTime', [s.seconds])
          .then(() => chain.provider.send('evm_mine', []));
      // The chain agrees with the model after every step.
      assert.deepEqual(
        [await account.nonce(), Number(await account.nextLeaf()), await account.root()],
        [m.nonce, m.nextLeaf, m.current.tree.root],
      );
    } catch (error) {
      const shown = JSON.stringify(s, (k, v) => (typeof v === 'bigint' ? `${v}` : v));
      throw new Error(`step ${i + 1} of ${steps.length} (${shown}): ${error.message}`, {
        cause: error,
      });
    }
  }
  t.diagnostic(
    Object.entries(counts)
      .map(([k, v]) => `${k} ${v}`)
      .join(', '),
  );
}
