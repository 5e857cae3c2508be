// Tests of the signer's rules and the ledger: leaf choice, ledger records, the request shape check
// and the plan with its refusals, checks and warnings.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageModule } from './page-dir.js';

const {
  Refusal,
  MSG_STALE,
  emptyLedger,
  frontier,
  keysLeft,
  usageLevel,
  usageText,
  allocateLeaf,
  recordSigned,
  noteSeenNext,
  skipOneMoreIn,
  passOverIn,
  passedOver,
  PASS_OVER_KEYS,
  validateRequest,
  findAccount,
  planSigning,
  shortAddr,
  activeAllowances,
  lastOfKind,
  pickCheckWords,
  isWellFormedAction,
  chainIsAhead,
  noteReported,
  highestReleased,
  liftTo,
  inFlight,
  withLast,
  updateLast,
  unshown,
} = await pageModule('js/rules.js');
const { NETWORKS, relayAboveBlock } = await pageModule('js/vendor/tavu-sdk.js');

const ROOT0 = '0x' + '11'.repeat(32);
const ROOT1 = '0x' + '22'.repeat(32);
const PUB0 = '0x' + '77'.repeat(32);
const PUB1 = '0x' + '44'.repeat(32);
// A rotate to the account's own stored tree of generation 1.
const ROTATE_TO_1 = { kind: 'rotate', newRoot: ROOT1, newPubSeed: PUB1 };
const ACCT = '0x' + 'ab'.repeat(20);
const NOW = 1_800_000_000_000;

function deepFreeze(o) {
  if (o && typeof o === 'object') {
    Object.freeze(o);
    for (const v of Object.values(o)) deepFreeze(v);
  }
  return o;
}

function gen(used, seenNext = 0) {
  return { used, maxLeaf: used.length ? Math.max(...used) : -1, seenNext };
}
const ledgerWith = (g, maxNonce = -1) => ({ maxNonce, gens: { 0: g }, history: [] });
const range = (n) => Array.from({ length: n }, (_, i) => i);

function request(over = {}) {
  return {
    v: 1,
    chainId: 4663,
    account: ACCT,
    root: ROOT0,
    nonce: 3,
    nextLeaf: 0,
    deadline: NOW / 1000 + 3600,
    action: { kind: 'cancel' },
    ...over,
  };
}

function refusalOf(fn) {
  try {
    fn();
  } catch (e) {
    assert.ok(e instanceof Refusal, `expected a Refusal, got ${e}`);
    assert.equal(e.name, 'Refusal');
    return e;
  }
  assert.fail('no refusal');
}

test('frontier, keys left, levels and usage text', () => {
  const empty = emptyLedger();
  assert.equal(frontier(empty, 0), 0);
  assert.equal(keysLeft(empty, 0), 1024);
  assert.equal(usageLevel(1024), 'ok');
  assert.equal(usageText(1024), '1,024 of 1,024 keys left');
  assert.equal(usageText(7), '7 of 1,024 keys left');
  const levels = { 101: 'ok', 100: 'warn', 21: 'warn', 20: 'hard', 2: 'hard', 1: 'out', 0: 'out' };
  for (const [left, level] of Object.entries(levels)) assert.equal(usageLevel(Number(left)), level);
  // seenNext beyond the highest used leaf moves the frontier; a full tree leaves 0, never less.
  assert.equal(frontier(ledgerWith(gen([3], 10)), 0), 10);
  assert.equal(frontier(ledgerWith(gen([30], 10)), 0), 31);
  assert.equal(keysLeft(ledgerWith(gen([], 1024)), 0), 0);
  assert.equal(keysLeft(ledgerWith(gen([1023])), 0), 0);
});

test('allocateLeaf picks the first leaf nobody is known to have used', () => {
  const allBut = (n) => ledgerWith(gen(range(n)));
  const cases = [
    ['nextLeaf below maxLeaf', 5, ledgerWith(gen([9])), false, 10],
    ['nextLeaf above maxLeaf', 12, ledgerWith(gen([9])), false, 12],
    ['nextLeaf not an integer', '7', emptyLedger(), false, 0],
    ['nextLeaf absent, no ledger', undefined, undefined, false, 0],
    [
      'skips used leaves above the start',
      10,
      ledgerWith({ used: [3, 10, 11], maxLeaf: 3, seenNext: 0 }),
      false,
      12,
    ],
    [
      'remembered report of the chain wins over an older request',
      2,
      ledgerWith(gen([], 40)),
      false,
      40,
    ],
    ['rotate takes the next free leaf like any other', 0, allBut(5), true, 5],
    ['rotate gets the reserved leaf when the rest is used', 0, allBut(1023), true, 1023],
    [
      'another generation is untouched',
      0,
      { maxNonce: -1, gens: { 1: gen([0, 1]) }, history: [] },
      false,
      0,
    ],
  ];
  for (const [name, next, ledger, rotate, want] of cases) {
    assert.equal(allocateLeaf(next, ledger, 0, rotate), want, name);
  }
  const refusals = [
    ['every leaf to 1,022 used, ordinary action', allBut(1023), false, 'KEYS_RESERVED', 'rotate'],
    ['every leaf used, rotate', allBut(1024), true, 'TREE_EXHAUSTED', null],
    ['every leaf used, ordinary action', allBut(1024), false, 'KEYS_RESERVED', 'rotate'],
    ['chain reports 1,023 used', ledgerWith(gen([], 1023)), false, 'KEYS_RESERVED', 'rotate'],
    ['chain reports all used, rotate', ledgerWith(gen([], 1024)), true, 'TREE_EXHAUSTED', null],
  ];
  for (const [name, ledger, rotate, code, offer] of refusals) {
    const r = refusalOf(() => allocateLeaf(0, ledger, 0, rotate));
    assert.equal(r.code, code, name);
    assert.equal(r.offer, offer, name);
  }
});

test("a request's claim that the tree is used up refuses that request only", () => {
  const cases = [
    ['claims 1,024, ordinary action', 1024, emptyLedger(), false, 'CHAIN_USED_UP'],
    ['claims 1,024, rotate', 1024, emptyLedger(), true, 'CHAIN_USED_UP'],
    ['claims 1,023, ordinary action', 1023, ledgerWith(gen([4])), false, 'CHAIN_USED_UP'],
    ['own record at 1,023 already', 1024, ledgerWith(gen([], 1023)), false, 'KEYS_RESERVED'],
    ['own record used up', 1024, ledgerWith(gen([], 1024)), true, 'TREE_EXHAUSTED'],
  ];
  for (const [name, next, ledger, rotate, code] of cases) {
    const r = refusalOf(() => allocateLeaf(next, deepFreeze(ledger), 0, rotate));
    assert.equal(r.code, code, name);
    if (code === 'CHAIN_USED_UP') {
      assert.equal(r.offer, 'rotate', name);
      assert.ok(r.message.includes(`up to #${next - 1},`), r.message);
    }
  }
  assert.equal(allocateLeaf(1023, emptyLedger(), 0, true), 1023, 'a rotate may take the last key');
});

test('keys known released elsewhere are passed over, and a read claim moves nothing', () => {
  const lifted = deepFreeze(liftTo(ledgerWith(gen([0, 1])), 0, 6));
  assert.equal(lifted.gens[0].witnessed, 6);
  assert.equal(highestReleased(lifted, 0), 6);
  assert.equal(frontier(lifted, 0), 7);
  assert.equal(allocateLeaf(3, lifted, 0, false), 7);
  assert.equal(liftTo(lifted, 0, 6), lifted, 'nothing new');
  assert.equal(liftTo(lifted, 0, 1), lifted, 'never down');
  // A signing above it keeps the member; the highest key is the one signed.
  const signed = recordSigned(lifted, { generation: 0, leaf: 7, nonce: 0, now: 0 });
  assert.equal(signed.gens[0].witnessed, 6);
  assert.equal(highestReleased(signed, 0), 7);

  const read = deepFreeze(noteReported(ledgerWith(gen([0])), 0, 1024));
  assert.equal(read.gens[0].reported, 1024);
  assert.equal(allocateLeaf(1, read, 0, false), 1, 'the claim does not move the floor');
  assert.equal(frontier(read, 0), 1);
  assert.equal(noteReported(read, 0, 900), read);
  assert.equal(noteReported(read, 0, 'x'), read);
  const cases = [
    ['read claim is no news twice', read, 1024, false],
    ['an honest request after it', read, 1, false],
    ['a jump beyond the read claim', noteReported(ledgerWith(gen([0])), 0, 9), 10, true],
    ['a jump up to the read claim', noteReported(ledgerWith(gen([0])), 0, 9), 9, false],
  ];
  for (const [name, ledger, next, want] of cases) {
    assert.equal(chainIsAhead(ledger, 0, next), want, name);
  }
});

test('a signing the chain has not seen: by key, by nonce, and never otherwise', () => {
  const last = (leaf, nonce, digest = `0x${leaf}`) => ({
    at: 9,
    nonce,
    leaf,
    title: 't',
    kind: 'cancel',
    digest,
    request: '{}',
    sig: null,
    path: null,
    handedOut: false,
  });
  const row = (leaf, nonce, generation = 0) => ({ leaf, nonce, generation, digest: `0x${leaf}` });
  const signedTo = (leaf, nonce) =>
    deepFreeze(
      withLast(
        { maxNonce: nonce, gens: { 0: gen(range(leaf + 1)) }, history: [row(leaf, nonce)] },
        0,
        last(leaf, nonce),
      ),
    );
  const cases = [
    ['next key at the last key', signedTo(4, 7), { nextLeaf: 4, nonce: 8 }, 4, true],
    ['next key below it', signedTo(4, 7), { nextLeaf: 2, nonce: 8 }, 4, true],
    ['the chain has seen it', signedTo(4, 7), { nextLeaf: 5, nonce: 8 }, null, false],
    ['the same nonce, key seen', signedTo(4, 7), { nextLeaf: 5, nonce: 7 }, 4, true],
    ['nothing signed', emptyLedger(), { nextLeaf: 0, nonce: 0 }, null, false],
    [
      'a key released by a newer copy, not kept here',
      liftTo(signedTo(4, 7), 0, 6),
      { nextLeaf: 6, nonce: 8 },
      6,
      false,
    ],
    [
      'a key another copy holds for its own digest',
      updateLast(signedTo(4, 7), 0, { leaf: 4, digest: '0x4' }, { givenUp: true }),
      { nextLeaf: 4, nonce: 8 },
      4,
      false,
    ],
  ];
  for (const [name, ledger, req, leaf, kept] of cases) {
    const f = inFlight(ledger, 0, req);
    assert.equal(f?.leaf ?? null, leaf, name);
    if (leaf === null) continue;
    assert.equal(f.last !== null, kept, name);
    if (kept) assert.equal(f.row.leaf, leaf, name);
  }
  // Only the record of that very key and digest takes a change.
  const l = signedTo(4, 7);
  assert.equal(updateLast(l, 0, { leaf: 3, digest: '0x4' }, { handedOut: true }), l);
  assert.equal(updateLast(l, 0, { leaf: 4, digest: '0x5' }, { handedOut: true }), l);
  const shown = updateLast(l, 0, { leaf: 4, digest: '0x4' }, { handedOut: true });
  assert.equal(shown.gens[0].last.handedOut, true);
  assert.deepEqual(unshown(l), [0]);
  assert.deepEqual(unshown(shown), []);
  assert.deepEqual(unshown(updateLast(l, 0, { leaf: 4, digest: '0x4' }, { givenUp: true })), []);
  assert.deepEqual(unshown(emptyLedger()), []);
});

test('a tree marked to pass over keys gives the free leaves after the one it would give', () => {
  const marked = (g) => deepFreeze(skipOneMoreIn(ledgerWith(g), [0, 2]));
  assert.deepEqual(marked(gen([4])).gens[2], {
    used: [],
    maxLeaf: -1,
    seenNext: 0,
    skip: 1,
    skipWhy: 'backup',
  });
  const cases = [
    ['from the highest used leaf', 0, gen([4]), 6],
    ['from a request that jumps ahead', 40, gen([4]), 41],
    ['from the chain report', 0, gen([], 9), 10],
    ['over used leaves on both sides', 5, { used: [5, 6, 8], maxLeaf: 4, seenNext: 0 }, 9],
  ];
  for (const [name, next, g, want] of cases) {
    assert.equal(allocateLeaf(next, marked(g), 0, false), want, name);
  }
  assert.equal(
    refusalOf(() => allocateLeaf(0, marked(gen(range(1022))), 0, false)).code,
    'KEYS_RESERVED',
  );
  assert.equal(allocateLeaf(0, marked(gen(range(1022))), 0, true), 1023);
  // The chain's report keeps the mark; the signing that spends it drops it.
  assert.equal(noteSeenNext(marked(gen([4])), 0, 30).gens[0].skip, 1);
  // A second mark before a signing spent the first: two keys are passed over.
  assert.equal(allocateLeaf(0, skipOneMoreIn(marked(gen([4])), [0]), 0, false), 7);
  // An older copy's mark is at least its count, and marking again does not add up.
  const older = (l) => deepFreeze(passOverIn(l, [0], PASS_OVER_KEYS, 'older'));
  assert.equal(allocateLeaf(3, older(ledgerWith(gen([4]))), 0, false), 5 + PASS_OVER_KEYS);
  assert.equal(allocateLeaf(3, older(older(ledgerWith(gen([4])))), 0, false), 5 + PASS_OVER_KEYS);
  assert.equal(allocateLeaf(20, older(ledgerWith(gen([4]))), 0, false), 20 + PASS_OVER_KEYS);
  assert.deepEqual(passedOver(20, older(ledgerWith(gen([4]))), 0), {
    from: 20,
    to: 19 + PASS_OVER_KEYS,
    why: 'older',
  });
  assert.equal(passedOver(20, ledgerWith(gen([4])), 0), null);
  const after = recordSigned(marked(gen([4])), { generation: 0, leaf: 6, nonce: 0, now: 0 });
  assert.deepEqual(after.gens[0], gen([4, 6]));
  assert.equal(allocateLeaf(0, after, 0, false), 7);
});

test('recordSigned adds the leaf and the row without touching its argument', () => {
  const row = (i) => ({
    at: i,
    nonce: i,
    leaf: i,
    generation: 0,
    kind: 'cancel',
    title: 't',
    digest: '0x',
    detail: null,
  });
  const full = deepFreeze({
    maxNonce: 199,
    gens: { 0: gen(range(200)) },
    history: range(200).map(row).reverse(),
  });
  const next = recordSigned(full, {
    generation: 0,
    leaf: 200,
    nonce: 150,
    nextLeaf: 120,
    title: 'Cancel',
    kind: 'cancel',
    digest: '0xab',
    now: 5,
  });
  assert.equal(next.history.length, 200);
  assert.deepEqual(next.history[0], {
    at: 5,
    nonce: 150,
    leaf: 200,
    generation: 0,
    kind: 'cancel',
    title: 'Cancel',
    digest: '0xab',
    detail: null,
  });
  assert.deepEqual(Object.keys(next.history[0]), [
    'at',
    'nonce',
    'leaf',
    'generation',
    'kind',
    'title',
    'digest',
    'detail',
  ]);
  assert.equal(next.history[199].leaf, 1, 'the oldest row is dropped');
  assert.equal(next.maxNonce, 199, 'maxNonce never moves back');
  assert.equal(next.gens[0].used.length, 201, 'used is not cut with the history');
  assert.equal(next.gens[0].seenNext, 120);

  const once = recordSigned(emptyLedger(), {
    generation: 2,
    leaf: 7,
    nonce: 0,
    nextLeaf: 7,
    title: '',
    kind: 'cancel',
    digest: '',
    now: 1,
  });
  const twice = recordSigned(deepFreeze(once), {
    generation: 2,
    leaf: 7,
    nonce: 1,
    title: '',
    kind: 'cancel',
    digest: '',
    now: 2,
  });
  assert.deepEqual(twice.gens[2], { used: [7], maxLeaf: 7, seenNext: 7 });
  const out = recordSigned(twice, {
    generation: 2,
    leaf: 3,
    nonce: 1,
    nextLeaf: 0,
    title: '',
    kind: 'cancel',
    digest: '',
    now: 3,
  });
  assert.deepEqual(
    out.gens[2],
    { used: [3, 7], maxLeaf: 7, seenNext: 7 },
    'ascending, maxima kept',
  );
  assert.deepEqual(Object.keys(out), ['maxNonce', 'gens', 'history']);
});

test('noteSeenNext only ever raises the remembered report', () => {
  const l = deepFreeze(ledgerWith(gen([1], 5)));
  assert.equal(noteSeenNext(l, 0, 5), l);
  assert.equal(noteSeenNext(l, 0, 4), l);
  assert.equal(noteSeenNext(l, 0, undefined), l);
  const raised = noteSeenNext(l, 0, 9);
  assert.deepEqual(raised.gens[0], { used: [1], maxLeaf: 1, seenNext: 9 });
  assert.deepEqual(noteSeenNext(l, 3, 2).gens[3], { used: [], maxLeaf: -1, seenNext: 2 });
  assert.equal(l.gens[0].seenNext, 5);
});

test('validateRequest refuses each bad field with its own reason, first fault first', () => {
  const msg = (reason) => `This is not a request this app can read: ${reason}.`;
  const { action, ...noAction } = request();
  const cases = [
    [undefined, 'it is empty'],
    [null, 'it is empty'],
    ['{"v":1}', 'it is empty'],
    [[request()], 'it is empty'],
    [request({ v: '1' }), 'unknown version'],
    [request({ v: 2 }), 'unknown version'],
    [request({ chainId: 0 }), 'chain id'],
    [request({ chainId: 4663n }), 'chain id'],
    [request({ chainId: 1e30 }), 'chain id'],
    [request({ account: ACCT.slice(0, 41) }), 'account address'],
    [request({ account: ACCT.slice(2) }), 'account address'],
    [request({ root: ROOT0 + '0' }), 'tree root'],
    [request({ root: 42 }), 'tree root'],
    [request({ nonce: -1 }), 'nonce'],
    [request({ nonce: 1.5 }), 'nonce'],
    [request({ nonce: 2n ** 70n }), 'nonce'],
    [request({ nonce: 2 ** 60 }), 'nonce'],
    [request({ nextLeaf: 1025 }), 'next key'],
    [request({ nextLeaf: -1 }), 'next key'],
    [request({ nextLeaf: '3' }), 'next key'],
    [request({ deadline: 0 }), 'deadline'],
    [request({ deadline: 1e30 }), 'deadline'],
    [request({ deadline: NaN }), 'deadline'],
    [noAction, 'action'],
    [request({ action: 'cancel' }), 'action'],
    [request({ action: { kind: 7 } }), 'action'],
    [request({ action: { kind: 'transfer' } }), 'action'],
    [request({ action: { kind: 'toString' } }), 'action'],
    [request({ v: 2, nonce: -1, action: 'x' }), 'unknown version'],
  ];
  for (const [value, reason] of cases) {
    const r = refusalOf(() => validateRequest(value));
    assert.equal(r.code, 'BAD_REQUEST', reason);
    assert.equal(
      r.message,
      msg(reason),
      JSON.stringify(value, (k, v) => (typeof v === 'bigint' ? `${v}n` : v)),
    );
    assert.equal(r.offer, null);
  }
  const ok = request({ nextLeaf: 1024, action: null });
  assert.equal(validateRequest(ok), ok);
});

test('an action must have the fields its kind needs', () => {
  const A = '0x' + '0a'.repeat(20);
  const W = '0x' + '0b'.repeat(32);
  const good = [
    { kind: 'execute', target: A, value: 0n, data: '0x', gasLimit: 21000n },
    {
      kind: 'execute',
      target: A.toUpperCase().replace('0X', '0x'),
      value: 5,
      data: '0xA9059cbb',
      gasLimit: 0,
    },
    { kind: 'batch', calls: [], gasLimit: 1n },
    { kind: 'batch', calls: [{ target: A, value: (1n << 256n) - 1n, data: '0x00' }], gasLimit: 1n },
    { kind: 'rotate', newRoot: W, newPubSeed: W.toUpperCase().replace('0X', '0x') },
    { kind: 'guardians', guardians: [A, A, A] },
    { kind: 'grant', agent: A, token: A, dailyCap: 1n, endTime: 10n ** 30n, payees: [] },
    { kind: 'revoke', agent: A, token: A },
    { kind: 'cancel' },
  ];
  for (const a of good)
    assert.ok(
      isWellFormedAction(a),
      JSON.stringify(a, (k, v) => (typeof v === 'bigint' ? `${v}` : v)),
    );
  const bad = [
    { kind: 'execute', target: A, value: -1n, data: '0x', gasLimit: 1n },
    { kind: 'execute', target: A, value: 1n << 256n, data: '0x', gasLimit: 1n },
    { kind: 'execute', target: A, value: 2 ** 60, data: '0x', gasLimit: 1n },
    { kind: 'execute', target: A, value: '5', data: '0x', gasLimit: 1n },
    { kind: 'execute', target: A, value: 0n, data: '0X', gasLimit: 1n },
    { kind: 'execute', target: A, value: 0n, data: '0xabc', gasLimit: 1n },
    { kind: 'execute', target: A, value: 0n, data: 'abcd', gasLimit: 1n },
    { kind: 'execute', target: A + '00', value: 0n, data: '0x', gasLimit: 1n },
    { kind: 'execute', target: A, value: 0n, data: '0x' },
    { kind: 'batch', calls: {}, gasLimit: 1n },
    { kind: 'batch', calls: [{ target: A, value: 0n }], gasLimit: 1n },
    { kind: 'rotate', newRoot: W.slice(0, 64), newPubSeed: W },
    { kind: 'rotate', newRoot: W, newPubSeed: new Uint8Array(32) },
    { kind: 'execute', target: A, value: 0n, data: new Uint8Array(4), gasLimit: 1n },
    { kind: 'guardians', guardians: [A, A] },
    { kind: 'guardians', guardians: [A, A, A, A] },
    { kind: 'guardians', guardians: [A, A, 'ETH'] },
    { kind: 'grant', agent: A, token: A, dailyCap: 1n, endTime: 1n },
    { kind: 'grant', agent: A, token: A, dailyCap: 1n, endTime: 1.5, payees: [] },
    { kind: 'revoke', agent: A },
    { kind: 'approve' },
  ];
  for (const a of bad) {
    assert.ok(
      !isWellFormedAction(a),
      JSON.stringify(a, (k, v) => (typeof v === 'bigint' ? `${v}` : v)),
    );
    assert.equal(
      refusalOf(() => validateRequest(request({ action: a }))).message,
      'This is not a request this app can read: action.',
    );
  }
});

test('findAccount: the first address match decides, otherwise the root', () => {
  const a0 = { index: 0, generation: 0, trees: { 0: { root: ROOT0 } } };
  const a1 = {
    index: 1,
    generation: 1,
    trees: { 0: { root: ROOT1 }, 1: { root: ROOT0.toUpperCase().replace('0X', '0x') } },
  };
  const addr = { 0: '0x' + 'cc'.repeat(20), 1: ACCT.toUpperCase().replace('0X', '0x') };
  const addressOf = (a) => addr[a.index];
  assert.deepEqual(findAccount([a0, a1], request(), addressOf), { account: a1, generation: 1 });
  assert.deepEqual(findAccount([a0, a1], request({ root: ROOT1 }), addressOf), {
    account: a1,
    generation: 0,
  });
  assert.deepEqual(findAccount([a0, a1], request({ root: '0x' + '33'.repeat(32) }), addressOf), {
    account: a1,
    generation: null,
  });
  // Without addresses, the first account holding the root wins.
  assert.deepEqual(findAccount([a0, a1], request()), { account: a0, generation: 0 });
  assert.equal(findAccount([a0, a1], request({ root: '0x' + '33'.repeat(32) })), undefined);
});

function accountWith(ledger, over = {}) {
  return {
    index: 0,
    name: 'Account 1',
    generation: 1,
    trees: { 0: { root: ROOT0, pubSeed: PUB0 }, 1: { root: ROOT1, pubSeed: PUB1 } },
    ledger,
    ...over,
  };
}
const plan = (req, { ledger, action, now = NOW, accounts, addressOf, network } = {}) =>
  planSigning({
    accounts: accounts ?? [accountWith(ledger)],
    request: req,
    action,
    now,
    addressOf,
    network,
  });

test('planSigning applies its rules in order', () => {
  const ledger = ledgerWith(gen([4]), 3);
  const cases = [
    [
      'shape first',
      request({ v: 2, root: '0x' + '99'.repeat(32), deadline: 1 }),
      'BAD_REQUEST',
      null,
    ],
    [
      'unknown account',
      request({ root: '0x' + '99'.repeat(32), deadline: 1 }),
      'UNKNOWN_ACCOUNT',
      'restore',
    ],
    [
      'no action before expiry',
      request({ action: null, deadline: 1, nonce: 0 }),
      'NO_ACTION',
      null,
    ],
    ['expired before stale', request({ deadline: NOW / 1000 - 1, nonce: 0 }), 'EXPIRED', null],
    ['stale', request({ nonce: 2 }), 'STALE_NONCE', null],
    [
      'caller action of an unknown kind',
      request({ action: null }),
      'BAD_REQUEST',
      null,
      { kind: 'mint' },
    ],
  ];
  for (const [name, req, code, offer, action] of cases) {
    const r = refusalOf(() => plan(req, { ledger, action }));
    assert.equal(r.code, code, name);
    assert.equal(r.offer, offer, name);
  }
  const mismatch = refusalOf(() =>
    plan(request(), {
      accounts: [accountWith(ledger, { trees: { 0: { root: ROOT1 } } })],
      addressOf: () => ACCT,
      ledger,
      action: null,
    }),
  );
  assert.equal(mismatch.code, 'ROOT_MISMATCH', 'an address match without the root');
  assert.equal(refusalOf(() => plan(request({ nonce: 2 }), { ledger })).message, MSG_STALE);
  assert.equal(
    refusalOf(() => plan(request({ deadline: NOW / 1000 - 1 }))).message,
    'This request has expired. Ask the online computer for a new one with `tavu nonce`.',
  );
});

test('planSigning boundaries: equal nonce, deadline to the millisecond, older tree, whose action', () => {
  const ledger = ledgerWith(gen([4]), 3);
  assert.equal(
    plan(request({ nonce: 3 }), { ledger }).leaf,
    5,
    'an equal nonce signs with a fresh leaf',
  );
  const edge = request({ deadline: NOW / 1000 });
  assert.equal(plan(edge).leaf, 0);
  assert.equal(refusalOf(() => plan(edge, { now: NOW + 1 })).code, 'EXPIRED');

  const older = plan(request({ root: ROOT0 }), { ledger });
  assert.equal(older.generation, 0);
  assert.equal(older.promoted, false);
  const newer = plan(request({ root: ROOT1 }), {
    accounts: [accountWith(undefined, { generation: 0 })],
  });
  assert.equal(newer.generation, 1);
  assert.equal(newer.promoted, true);

  assert.equal(
    plan(request(), { action: ROTATE_TO_1 }).rotate,
    false,
    "the request's own action wins",
  );
  assert.equal(plan(request({ action: null }), { action: ROTATE_TO_1 }).rotate, true);
});

test('planSigning checks and warnings', () => {
  const p = plan(request({ chainId: 5, nonce: 7 }), { ledger: ledgerWith(gen(range(1000)), 6) });
  assert.equal(p.leaf, 1000);
  assert.deepEqual(p.warnings, [
    'Chain id 5 is not Robinhood Chain (4663). Fine on a test fork, wrong on the real network.',
    '24 keys are left in this tree. Plan a rotation soon.',
  ]);
  assert.deepEqual(p.checks, [
    { id: 'account', label: 'Account on chain 5', value: '0xabababab...abababab', state: 'warn' },
    { id: 'root', label: 'Tree root matches', value: 'generation 0', state: 'ok' },
    { id: 'nonce', label: 'Nonce', value: '7, last signed here 6', state: 'ok' },
    { id: 'leaf', label: 'One-time key', value: '#1000 of 1,024, 23 left after', state: 'warn' },
    { id: 'deadline', label: 'Valid for', value: '60 minutes', state: 'ok' },
  ]);

  const fresh = plan(request());
  assert.deepEqual(fresh.warnings, []);
  assert.equal(fresh.checks[2].value, '3 (first on this computer)');
  assert.deepEqual(fresh.checks[3], {
    id: 'leaf',
    label: 'One-time key',
    value: '#0 of 1,024, 1,023 left after',
    state: 'ok',
  });
  assert.equal(fresh.checks[0].state, 'ok');

  const hard = plan(request(), { ledger: ledgerWith(gen(range(1003))) });
  assert.deepEqual(hard.warnings, [
    'Only 21 keys are left in this tree. Rotate now, while a key besides the last is left: a rotation signed with the last key that expires leaves only the guardians able to move the account.',
  ]);
  assert.equal(hard.checks[3].state, 'bad');
  const rotating = plan(request({ action: ROTATE_TO_1 }), {
    ledger: ledgerWith(gen(range(1023))),
  });
  assert.equal(rotating.leaf, 1023);
  assert.deepEqual(
    rotating.warnings,
    [
      "This rotation uses the tree's last key. Relay it within its 60 minutes: if it expires first, no key of this tree can sign again, and only the guardians can move the account.",
    ],
    'a rotate with the last key is its last chance, and is not warned about running out',
  );
  const early = plan(request({ action: ROTATE_TO_1 }), { ledger: ledgerWith(gen(range(1010))) });
  assert.deepEqual(early.warnings, [], 'a rotate with another key has a next chance');

  // Minutes to the deadline, rounded halves up: minutes form to 119, hours from 120.
  const valid = [
    [119 * 60, '119 minutes', 'ok'],
    [120 * 60, '2 hours', 'ok'],
    [149 * 60, '2 hours', 'ok'],
    [150 * 60, '3 hours', 'ok'],
    [3 * 60, '3 minutes', 'ok'],
    [2 * 60 + 29, '2 minutes', 'warn'],
    [2 * 60 + 30, '3 minutes', 'ok'],
    [60, '1 minutes', 'warn'],
    [0, '0 minutes', 'warn'],
  ];
  for (const [seconds, value, state] of valid) {
    const check = plan(request({ deadline: NOW / 1000 + seconds })).checks[4];
    assert.deepEqual([check.value, check.state], [value, state], `${seconds} s`);
  }
});

test('a rotate is planned only towards a newer tree stored for the same account', () => {
  const other = { index: 1, generation: 0, trees: { 0: { root: '0x' + '55'.repeat(32) } } };
  const foreign = [
    ['a tree this computer never made', { ...ROTATE_TO_1, newRoot: '0x' + '66'.repeat(32) }],
    ["the new tree's root with another public seed", { ...ROTATE_TO_1, newPubSeed: ROOT1 }],
    ['the tree the request already names', { kind: 'rotate', newRoot: ROOT0, newPubSeed: PUB0 }],
  ];
  for (const [name, action] of foreign) {
    for (const [how, req, opts] of [
      ['carried', request({ action }), {}],
      ['waiting', request({ action: null }), { action }],
    ]) {
      const r = refusalOf(() => plan(req, { accounts: [accountWith(undefined), other], ...opts }));
      assert.equal(r.code, 'FOREIGN_ROTATE', `${name}, ${how}`);
      assert.equal(r.offer, 'rotate');
      assert.equal(
        r.message,
        'This rotation moves the account to a key tree this computer did not make for it. Only a rotation prepared on Accounts can be signed here.',
      );
    }
  }
  // A request under tree 1 cannot move back to tree 1 or anywhere older.
  const fromOne = request({ root: ROOT1, action: ROTATE_TO_1 });
  assert.equal(refusalOf(() => plan(fromOne)).code, 'FOREIGN_ROTATE');
  // The other account's tree is not this account's, even when it is stored here.
  const toOther = { kind: 'rotate', newRoot: other.trees[0].root, newPubSeed: PUB1 };
  assert.equal(
    refusalOf(() => plan(request({ action: toOther }), { accounts: [accountWith(), other] })).code,
    'FOREIGN_ROTATE',
  );
  // Case does not matter; the next generation's own tree is planned.
  const upper = { ...ROTATE_TO_1, newRoot: ROOT1.toUpperCase().replace('0X', '0x') };
  assert.equal(plan(request({ action: upper })).rotate, true);
});

test('chainIsAhead: a next key beyond every key burned or seen here', () => {
  const cases = [
    ['empty ledger, chain at 0', undefined, 0, false],
    ['empty ledger, chain at 5', undefined, 5, true],
    ['restored with 5 used, chain at 5', ledgerWith(gen([], 5)), 5, false],
    ['restored with 5 used, chain at 6', ledgerWith(gen([], 5)), 6, true],
    ['signed 0 to 4, chain at 5', ledgerWith(gen(range(5))), 5, false],
    ['signed 0 to 4, chain at 3', ledgerWith(gen(range(5))), 3, false],
    ['signed 0 to 4, chain at 6', ledgerWith(gen(range(5))), 6, true],
    ['not a number', ledgerWith(gen(range(5))), '9', false],
  ];
  for (const [name, ledger, next, want] of cases) {
    assert.equal(chainIsAhead(ledger, 0, next), want, name);
  }
  assert.equal(chainIsAhead(ledgerWith(gen(range(5))), 1, 1), true, 'per tree');
});

test('signed gas that no transaction of the network carries is refused, to the unit', () => {
  const PAYEE = '0x' + 'cd'.repeat(20);
  const execute = (gasLimit) => ({
    kind: 'execute',
    target: PAYEE,
    value: 1n,
    data: '0x',
    gasLimit,
  });
  const batch = (gasLimit) => ({
    kind: 'batch',
    calls: [1n, 2n, 3n].map((value) => ({ target: PAYEE, value, data: '0x' })),
    gasLimit,
  });
  const MAX_U256 = (1n << 256n) - 1n;
  const codeOf = (req, network) => {
    try {
      plan(req, { network });
      return 'ok';
    } catch (e) {
      assert.ok(e instanceof Refusal, String(e));
      return e.code;
    }
  };
  // The most gas each kind may sign on each network: the largest figure whose relay, at its
  // costliest, still fits one block (the chain tests relay it on the local fork).
  const most = (network, make) => {
    let [low, high] = [0n, BigInt(network.blockGasLimit)];
    while (high - low > 1n) {
      const mid = (low + high) / 2n;
      if (relayAboveBlock(request({ action: make(mid) }), network.blockGasLimit)) high = mid;
      else low = mid;
    }
    return low;
  };
  const byId = (id) => NETWORKS.find((n) => n.id === id);
  const [real, fork] = [byId('robinhood'), byId('fork')];
  assert.equal(real.blockGasLimit, 32_000_000, 'Robinhood Chain executes at most 32 million');
  assert.equal(fork.blockGasLimit, 30_000_000, "the local chain's blocks");
  for (const network of [real, fork]) {
    for (const [kind, make] of [
      ['execute', execute],
      ['batch', batch],
    ]) {
      const top = most(network, make);
      // About 96 % of a block: the 1/64s, the signature's check and the call data come on top.
      assert.ok(top > (BigInt(network.blockGasLimit) * 95n) / 100n, `${network.id} ${kind} ${top}`);
      const table = [
        [1n, 'ok'],
        [top - 1n, 'ok'],
        [top, 'ok'],
        [top + 1n, 'GAS_ABOVE_BLOCK'],
        [BigInt(network.blockGasLimit), 'GAS_ABOVE_BLOCK'],
        [MAX_U256, 'GAS_ABOVE_BLOCK'],
      ];
      for (const [gas, want] of table) {
        const label = `${network.id} ${kind} signing ${gas}`;
        assert.equal(codeOf(request({ action: make(gas) }), network), want, label);
        // The same action composed here instead of carried by the request.
        let composed = 'ok';
        try {
          plan(request({ action: null }), { action: make(gas), network });
        } catch (e) {
          composed = e.code;
        }
        assert.equal(composed, want, `${label}, composed here`);
      }
    }
  }
  // 29,000,000 passes the account's own check on a block of 30,000,000 (with both 1/64s on top it
  // is 29,927,941), yet no transaction can relay it: refused on the fork, signed on the real chain.
  const heavy = request({ action: execute(29_000_000n) });
  assert.ok(
    29_000_000n + 29_000_000n / 63n + (29_000_000n + 29_000_000n / 63n) / 63n < 30_000_000n,
  );
  const refused = refusalOf(() => plan(heavy, { network: fork }));
  assert.equal(
    refused.message,
    'No transaction on Local fork (test only) can carry this action: relaying its signed gas of 29,000,000 takes up to 30,201,511 gas, and a block there holds 30,000,000, so the signature could never be used.',
  );
  assert.equal(refused.offer, null);
  assert.equal(codeOf(heavy, real), 'ok');
  // A network's figure holds for its own chain id only, and a plan without a network weighs
  // nothing: another chain's blocks are its own business.
  assert.equal(codeOf({ ...heavy, chainId: 31337 }, fork), 'ok');
  assert.equal(codeOf(heavy, undefined), 'ok');
  assert.equal(codeOf(heavy, { ...fork, blockGasLimit: undefined }), 'ok');
  // Refused before the deadline or the nonce are looked at, and before any key is chosen.
  const late = { ...heavy, deadline: NOW / 1000 - 1, nonce: 0 };
  assert.equal(codeOf(late, fork), 'GAS_ABOVE_BLOCK');
  const spent = accountWith(ledgerWith(gen(range(1024))));
  assert.equal(
    refusalOf(() => plan(heavy, { accounts: [spent], network: fork })).code,
    'GAS_ABOVE_BLOCK',
  );
});

test('planning refuses without changing accounts or ledgers', () => {
  const accounts = deepFreeze([accountWith(ledgerWith(gen(range(1023)), 1))]);
  assert.equal(
    refusalOf(() => planSigning({ accounts, request: request(), now: NOW })).code,
    'KEYS_RESERVED',
  );
  const p = planSigning({
    accounts,
    request: request({ action: ROTATE_TO_1 }),
    now: NOW,
  });
  assert.equal(p.account, accounts[0]);
});

test('small operations: shortAddr, activeAllowances, lastOfKind, pickCheckWords', () => {
  assert.equal(shortAddr(ACCT), '0xabab...abab');
  assert.equal(shortAddr('0x1234567890'), '0x1234567890');
  assert.equal(shortAddr('0x12345678901'), '0x1234...8901');
  assert.equal(shortAddr(undefined), '');
  assert.equal(shortAddr('abcdef', 2, 0), 'ab...');

  const g = (agent, token, at) => ({ at, kind: 'grant', detail: { agent, token } });
  const r = (agent, token, at) => ({ at, kind: 'revoke', detail: { agent, token } });
  const newestFirst = (...rows) => rows.reverse();
  const A = '0xaa',
    B = '0xbb',
    T = '0xtt';
  assert.deepEqual(
    activeAllowances(newestFirst(g(A, T, 1), g(B, T, 2), g(A.toUpperCase(), T, 3))).map(
      (x) => x.at,
    ),
    [2, 3],
  );
  assert.deepEqual(
    activeAllowances(newestFirst(g(A, T, 1), r(A, T, 2), g(A, T, 3))).map((x) => x.at),
    [3],
  );
  assert.deepEqual(
    activeAllowances(newestFirst(g(A, T, 1), r(B, T, 2))).map((x) => x.at),
    [1],
  );
  assert.deepEqual(
    activeAllowances(
      newestFirst(g(A, T, 1), { at: 2, kind: 'grant', detail: null }, { at: 3, kind: 'cancel' }),
    ).map((x) => x.at),
    [1],
  );
  assert.equal(lastOfKind(newestFirst(g(A, T, 1), g(B, T, 2)), 'grant').at, 2);
  assert.equal(lastOfKind([], 'grant'), undefined);
  assert.equal(lastOfKind(undefined, 'grant'), undefined);
  assert.deepEqual(activeAllowances(undefined), []);

  const seq =
    (...xs) =>
    () =>
      xs.shift();
  assert.deepEqual(pickCheckWords(seq(0, 0, 0.9999999, 0.5)), [1, 13, 24]);
  for (let i = 0; i < 200; i += 1) {
    const w = pickCheckWords();
    assert.equal(new Set(w).size, 3);
    assert.ok(
      w.every((n, j) => Number.isInteger(n) && n >= 1 && n <= 24 && (j === 0 || n > w[j - 1])),
    );
  }
});
