// Tests of the signing transaction: the leaf is on disk as burned before any signature exists, a
// failed write leaves no signature and no burn, a failure after the burn releases nothing, and no
// leaf signs twice across concurrent signings, a lock, a reload from disk and a restore. Requests
// report the chain as having seen every key signed so far, unless a test says otherwise; one that
// signs over a signature the chain has not seen passes the user's word that it is lost (`LOST`).
//
// What is on disk is read back with Node's own PBKDF2 and AES-GCM, not through the session.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as sdk from '../../sdk/src/index.js';
import { pageModule } from './page-dir.js';
import { nodeOpen } from './support/node-vault.js';
import { rejection } from './support/rejection.js';
import { fakePlatform, quickTree } from './support/fake-platform.js';

const state = await pageModule('js/state.js');
const { PASS_OVER_KEYS } = await pageModule('js/ledger.js');
const signing = await pageModule('js/signing.js');
const { Refusal, frontier } = await pageModule('js/rules.js');
const LOST = { replaceLost: true };

const SEED = Uint8Array.from({ length: 32 }, (_, i) => i + 1);
const PW = 'a long enough password';
const platform = fakePlatform();
state.configure({ platform });
await state.init();
await state.createFromSeed(SEED, PW);

const ACCOUNT = '0x' + 'C0ffee'.repeat(6) + 'abcd';
const root = (gen = 0) => state.accountByIndex(0).trees[gen].root;
// One deadline for the whole file, so that two copies of a request are the same request.
const DEADLINE = Math.floor(Date.now() / 1000) + 3600;
// The chain's next key when it has seen every key of the tree signed here.
const caughtUp = (gen = 0) => frontier(state.accountByIndex(0).ledger, gen);
// The chain's next key when it has seen every signature of the tree but the last.
const inFlightLeaf = (gen = 0) => Math.max(0, caughtUp(gen) - 1);
const request = (over = {}) => ({
  v: 1,
  chainId: 4663,
  account: ACCOUNT,
  root: root(),
  nonce: 1,
  nextLeaf: caughtUp(),
  deadline: DEADLINE,
  action: { kind: 'cancel' },
  ...over,
});

// Keys by salt: the file is read back after nearly every step and its salt stays the same.
const keys = new Map();
/** The document on disk, opened with Node's crypto from the password alone. */
const diskDoc = (blob = platform.disk) => JSON.parse(nodeOpen(blob, PW, keys));
const usedOnDisk = (gen = 0, index = 0) =>
  diskDoc().accounts.find((a) => a.index === index).ledger.gens[gen]?.used ?? [];

test('the leaf is on disk as burned before the first chain is signed', async () => {
  const before = usedOnDisk();
  const chains = [];
  let usedWhenSigningStarted = null;
  const result = await signing.signNow(request(), undefined, (i, digit) => {
    if (usedWhenSigningStarted === null) usedWhenSigningStarted = usedOnDisk();
    chains.push([i, digit]);
  });
  const leaf = result.signed.leaf;
  assert.ok(!before.includes(leaf));
  assert.ok(usedWhenSigningStarted.includes(leaf), 'burned before the signature existed');
  assert.deepEqual(
    chains.map(([i]) => i),
    [...Array(67).keys()],
  );
  assert.ok(sdk.verifySigned(result.signed, state.accountByIndex(0).trees[0].pubSeed));
  assert.equal(result.digest, result.signed.digest);
  assert.equal(result.digest, signing.previewDigest(request(), { kind: 'cancel' }, leaf));
  assert.equal(result.plan.leaf, leaf);
  assert.equal(result.described.title, 'Cancel the guardian recovery');

  const row = diskDoc().accounts[0].ledger.history[0];
  assert.deepEqual(row, {
    at: row.at,
    nonce: 1,
    leaf,
    generation: 0,
    kind: 'cancel',
    title: 'Cancel the guardian recovery',
    digest: result.digest,
    detail: null,
  });
  // The session adopted exactly what is on disk.
  assert.deepEqual(state.session.vault, diskDoc());
});

test('over a signature the chain has not seen: the same request is refused, another one needs the word that it is lost', async () => {
  const a = await signing.signNow(request({ nonce: 2 }));
  const stale = (deadline) => request({ nonce: 2, nextLeaf: a.signed.leaf, deadline });
  const saves = platform.saves.length;
  const same = await rejection(signing.signNow(stale(DEADLINE), undefined, undefined, LOST));
  assert.equal(same.code, 'ALREADY_SIGNED', 'even when the user says it is lost');
  const other = await rejection(signing.signNow(stale(DEADLINE + 1)));
  assert.equal(other.code, 'IN_FLIGHT');
  assert.equal(platform.saves.length, saves, 'nothing written');

  const b = await signing.signNow(stale(DEADLINE + 1), undefined, undefined, LOST);
  assert.equal(b.signed.leaf, a.signed.leaf + 1);
  // Two at once: the queue puts one after the other, and each takes its own key.
  const [c, d] = await Promise.all([
    signing.signNow(stale(DEADLINE + 2), undefined, undefined, LOST),
    signing.signNow(stale(DEADLINE + 3), undefined, undefined, LOST),
  ]);
  assert.notEqual(c.signed.leaf, d.signed.leaf);
  for (const r of [a, b, c, d]) assert.ok(usedOnDisk().includes(r.signed.leaf));
  assert.equal(diskDoc().accounts[0].ledger.maxNonce, 2);
});

test('a failed vault write: no burn, no signature, the error unchanged', async () => {
  const diskBefore = platform.disk;
  const vaultBefore = state.session.vault;
  const blobBefore = state.session.blob;
  const expected = signing.plan(request({ nonce: 3 })).leaf;
  let chains = 0;
  platform.failSave = 'could not save the vault: No space left on device (os error 28)';
  try {
    const e = await rejection(
      signing.signNow(request({ nonce: 3 }), undefined, () => (chains += 1)),
    );
    assert.equal(e, 'could not save the vault: No space left on device (os error 28)');
  } finally {
    platform.failSave = null;
  }
  assert.equal(chains, 0, 'no chain was ever computed');
  assert.equal(platform.disk, diskBefore);
  assert.equal(state.session.vault, vaultBefore);
  assert.equal(state.session.blob, blobBefore);
  assert.ok(!usedOnDisk().includes(expected));
  // Nothing was burned, so the next attempt gets that very leaf.
  assert.equal((await signing.signNow(request({ nonce: 3 }))).signed.leaf, expected);
});

test('a failure after the burn keeps the leaf burned and releases nothing', async () => {
  const good = state.accountByIndex(0).trees[0];
  const other = quickTree(SEED, 5, 0);
  const breakages = [
    ['no stored tree', { root: good.root }, 'No tree for generation 0.'],
    [
      'the signer throws',
      { ...good, packed: platform.b64enc(other.packed) },
      "this seed's tree does not match the account root",
    ],
    [
      'the result does not verify',
      { ...good, pubSeed: other.pubSeed },
      'The signature did not verify against the tree. It was not released.',
    ],
  ];
  // Nothing reached the chain, so each next request is for the same nonce; the user says the
  // signature that failed is lost, and the online computer made a new request (a new deadline).
  let deadline = DEADLINE + 10;
  for (const [name, tree, message] of breakages) {
    await state.mutate((doc) => ({
      ...doc,
      accounts: doc.accounts.map((a) => ({ ...a, trees: { ...a.trees, 0: tree } })),
    }));
    deadline += 1;
    const leaf = signing.plan(request({ nonce: 4, deadline })).leaf;
    const e = await rejection(
      signing.signNow(request({ nonce: 4, deadline }), undefined, undefined, LOST),
    );
    assert.ok(!(e instanceof Refusal), name);
    assert.equal(e.message, message, name);
    assert.ok(usedOnDisk().includes(leaf), `${name}: the leaf stays burned`);
    assert.equal(signing.plan(request({ nonce: 4, deadline: deadline + 1 })).leaf, leaf + 1, name);
  }
  await state.mutate((doc) => ({
    ...doc,
    accounts: doc.accounts.map((a) => ({ ...a, trees: { ...a.trees, 0: good } })),
  }));
});

test('refusals and malformed actions write nothing', async () => {
  const saves = platform.saves.length;
  const cases = [
    [request({ deadline: Math.floor(Date.now() / 1000) - 1 }), undefined, 'EXPIRED'],
    [request({ nonce: 0 }), undefined, 'STALE_NONCE'],
    [request({ root: '0x' + '00'.repeat(32) }), undefined, 'UNKNOWN_ACCOUNT'],
    [request({ action: null }), undefined, 'NO_ACTION'],
    [request({ nextLeaf: 1025 }), undefined, 'BAD_REQUEST'],
    [request({ nonce: -1 }), undefined, 'BAD_REQUEST'],
    [request({ deadline: 1e30 }), undefined, 'BAD_REQUEST'],
    [request({ chainId: 4663n }), undefined, 'BAD_REQUEST'],
    [request({ action: undefined }), { kind: 'cancel' }, 'BAD_REQUEST'],
    [request({ action: null }), { kind: 'mint' }, 'BAD_REQUEST'],
    [
      request({ action: null }),
      { kind: 'guardians', guardians: [ACCOUNT, ACCOUNT] },
      'BAD_REQUEST',
    ],
    [
      request({
        action: { kind: 'execute', target: ACCOUNT, value: 0n, data: '0X', gasLimit: 1n },
      }),
      undefined,
      'BAD_REQUEST',
    ],
  ];
  for (const [req, action, code] of cases) {
    const e = await rejection(signing.signNow(req, action));
    assert.ok(e instanceof Refusal, String(e));
    assert.equal(e.code, code);
  }
  assert.equal(platform.saves.length, saves);
});

test("a caller's action is signed when the request has none, with its history detail", async () => {
  const grant = {
    kind: 'grant',
    agent: '0x' + '0a'.repeat(20),
    token: '0x0000000000000000000000000000000000000000',
    dailyCap: 25n * 10n ** 17n,
    endTime: 1900000000n,
    payees: ['0x' + '0b'.repeat(20)],
  };
  const r = await signing.signNow(request({ nonce: 5, action: null }), grant);
  assert.deepEqual(r.signed.request.action, grant);
  assert.ok(sdk.verifySigned(r.signed, state.accountByIndex(0).trees[0].pubSeed));
  const row = diskDoc().accounts[0].ledger.history[0];
  assert.equal(row.kind, 'grant');
  assert.equal(row.title, r.described.title);
  assert.deepEqual(row.detail, {
    agent: grant.agent,
    token: grant.token,
    dailyCap: '2500000000000000000',
    endTime: 1900000000,
    payees: grant.payees,
  });
});

test('a leaf never signs twice across a lock, a reload from disk, and a restore', async () => {
  // The chain never sees the last signature: each request reports the key last released as its
  // next, and the user says every time that it is lost. Only the ledger stands between them and a
  // reuse.
  let deadline = DEADLINE + 100;
  const first = await signing.signNow(
    request({ nonce: 6, nextLeaf: inFlightLeaf(), deadline: ++deadline }),
    undefined,
    undefined,
    LOST,
  );

  state.lock();
  await state.unlock(PW);
  const afterLock = await signing.signNow(
    request({ nonce: 6, nextLeaf: inFlightLeaf(), deadline: ++deadline }),
    undefined,
    undefined,
    LOST,
  );
  assert.equal(afterLock.signed.leaf, first.signed.leaf + 1);

  // A lock before the burn was written: nothing burned, the same leaf comes next.
  const next = signing.plan(request({ nonce: 6, nextLeaf: inFlightLeaf() })).leaf;
  const early = signing.signNow(
    request({ nonce: 6, nextLeaf: inFlightLeaf(), deadline: ++deadline }),
    undefined,
    undefined,
    LOST,
  );
  state.lock();
  assert.equal((await rejection(early)).message, 'The vault is locked.');
  await state.unlock(PW);
  assert.equal(signing.plan(request({ nonce: 6, nextLeaf: inFlightLeaf() })).leaf, next);

  // A lock while the burn is being written: the leaf counts after the next unlock, and the
  // signature is not made.
  platform.duringSave = () => {
    platform.duringSave = null;
    state.lock();
  };
  let chains = 0;
  const late = signing.signNow(
    request({ nonce: 6, nextLeaf: inFlightLeaf(), deadline: ++deadline }),
    undefined,
    () => (chains += 1),
    LOST,
  );
  assert.equal((await rejection(late)).message, 'The vault is locked.');
  assert.equal(chains, 0);
  await state.unlock(PW);
  const burnedMeanwhile = Math.max(...usedOnDisk());
  assert.equal(burnedMeanwhile, next);
  assert.equal(
    signing.plan(request({ nonce: 6, nextLeaf: inFlightLeaf() })).leaf,
    burnedMeanwhile + 1,
  );

  // A reload: the session reads the blob from disk afresh.
  state.lock();
  await state.init();
  await state.unlock(PW);
  const afterReload = await signing.signNow(
    request({ nonce: 6, nextLeaf: inFlightLeaf(), deadline: ++deadline }),
    undefined,
    undefined,
    LOST,
  );
  assert.equal(afterReload.signed.leaf, burnedMeanwhile + 1);

  // A restore of the same seed elsewhere: the chain has not seen the last signature, and the
  // restored tree passes over it and more.
  await state.restoreFromSeed(SEED, PW, 1);
  assert.equal(state.accountByIndex(0).trees[0].root, first.signed.request.root);
  const afterRestore = await signing.signNow(
    request({ nonce: 6, nextLeaf: afterReload.signed.leaf, deadline: ++deadline }),
    undefined,
    undefined,
    LOST,
  );
  // This computer's witness knows that key: the restored tree starts after it, and passes over
  // PASS_OVER_KEYS more that another computer may have used.
  assert.equal(afterRestore.signed.leaf, afterReload.signed.leaf + 1 + PASS_OVER_KEYS);
});

test('a request naming a prepared newer tree signs under it and moves the account', async () => {
  const { generation, root: newRoot } = await state.prepareRotation(0);
  assert.equal(generation, 1);
  assert.equal(state.accountByIndex(0).generation, 0);
  const r = await signing.signNow(request({ root: newRoot, nonce: 8, nextLeaf: caughtUp(1) }));
  assert.equal(r.plan.promoted, true);
  // The vault was restored from the words (the test before): a tree it makes later may have
  // signed where the words came from, and passes over keys at its first signing.
  assert.equal(r.signed.leaf, PASS_OVER_KEYS);
  assert.ok(sdk.verifySigned(r.signed, state.accountByIndex(0).trees[1].pubSeed));
  assert.equal(diskDoc().accounts[0].generation, 1);
  assert.deepEqual(usedOnDisk(1), [PASS_OVER_KEYS]);
});

test('hand-out forms of a signed result', async () => {
  const r = await signing.signNow(
    request({
      root: root(1),
      nonce: 9,
      nextLeaf: caughtUp(1),
      account: '0xABCDEF12' + '00'.repeat(16),
    }),
  );
  assert.equal(signing.signedFileName(r.signed), `tavu-signed-abcdef12-n9-k${r.signed.leaf}.json`);
  assert.deepEqual(
    sdk.fromJson(new TextDecoder().decode(signing.signedFileBytes(r.signed))),
    r.signed,
  );
  const asm = new sdk.FrameAssembler();
  let answer;
  for (const frame of signing.signedFrames(r.signed)) answer = asm.add(frame);
  assert.ok(answer.done);
  assert.deepEqual(sdk.unpack(answer.payload), { kind: 'signed', signed: r.signed });
});

test('history detail by kind', () => {
  const A = '0x' + '0a'.repeat(20);
  const W = '0x' + '0b'.repeat(32);
  const cases = [
    [
      { kind: 'revoke', agent: A, token: A },
      { agent: A, token: A },
    ],
    [{ kind: 'guardians', guardians: [A, A, A] }, { guardians: [A, A, A] }],
    [
      { kind: 'rotate', newRoot: W, newPubSeed: W },
      { newRoot: W, newPubSeed: W },
    ],
    [{ kind: 'execute', target: A, value: 1n, data: '0x', gasLimit: 1n }, null],
    [{ kind: 'batch', calls: [], gasLimit: 1n }, null],
    [{ kind: 'cancel' }, null],
  ];
  for (const [action, detail] of cases) assert.deepEqual(signing.detailOf(action), detail);
  // Plain JSON: the ledger holds no big integers.
  const grant = { kind: 'grant', agent: A, token: A, dailyCap: 7n, endTime: 9n, payees: [] };
  assert.equal(
    JSON.stringify(signing.detailOf(grant)),
    `{"agent":"${A}","token":"${A}","dailyCap":"7","endTime":9,"payees":[]}`,
  );
});

test('a request only read feeds the warning about another copy, and never the keys signing uses', async () => {
  // A restore that says no key was used before, on a computer that never signed with this seed,
  // then the chain reports five.
  platform.stateFolder.files.clear();
  await state.createFromSeed(SEED, PW, undefined, 0);
  const saves = platform.saves.length;
  const steady = signing.noteRead(request({ nextLeaf: 0 }));
  await steady.saved;
  assert.equal(steady.chainAhead, false);
  assert.equal(platform.saves.length, saves, 'nothing new, nothing written');

  const jump = signing.noteRead(request({ nextLeaf: 5, nonce: 0 }));
  assert.equal(jump.chainAhead, true);
  await jump.saved;
  assert.equal(diskDoc().accounts[0].ledger.gens[0].reported, 5);
  assert.equal(diskDoc().accounts[0].ledger.gens[0].seenNext, 0, 'the floor stays');
  // Seen once, it is no longer news.
  assert.equal(signing.noteRead(request({ nextLeaf: 5 })).chainAhead, false);

  // A request that claims the tree used up, only read: refused, and the honest request after it
  // signs with the key the chain reports.
  const usedUp = request({ nextLeaf: 1024 });
  await signing.noteRead(usedUp).saved;
  assert.equal((await rejection(signing.signNow(usedUp))).code, 'CHAIN_USED_UP');
  assert.equal(signing.noteRead(request({ nextLeaf: 6 })).chainAhead, false);
  const signed = await signing.signNow(request({ nextLeaf: 6, nonce: 1 }));
  assert.equal(signed.signed.leaf, 6);
  assert.equal(diskDoc().accounts[0].ledger.gens[0].seenNext, 6, 'a signing moves the floor');

  // A request of no account here records nothing.
  const stranger = signing.noteRead(request({ root: '0x' + '00'.repeat(32), nextLeaf: 30 }));
  assert.equal(stranger.chainAhead, false);
});

test('signed gas that no block of the network in use carries is refused before anything is written', async () => {
  const heavy = request({
    nonce: 2,
    action: {
      kind: 'execute',
      target: '0x' + 'cd'.repeat(20),
      value: 1n,
      data: '0x',
      gasLimit: 29_000_000n,
    },
  });
  await state.saveSettings({ network: 'fork' });
  const saves = platform.saves.length;
  const refused = await rejection(signing.signNow(heavy));
  assert.ok(refused instanceof Refusal);
  assert.equal(refused.code, 'GAS_ABOVE_BLOCK');
  assert.match(
    refused.message,
    /^No transaction on Local fork \(test only\) can carry this action/,
  );
  assert.equal(platform.saves.length, saves, 'nothing burned');
  // Robinhood Chain's blocks carry it.
  await state.saveSettings({ network: 'robinhood' });
  assert.equal(signing.plan(heavy).leaf, caughtUp());
});

test('a rotate signs only towards the next tree this vault made for the account', async () => {
  const foreign = {
    kind: 'rotate',
    newRoot: '0x' + 'ee'.repeat(32),
    newPubSeed: '0x' + 'ef'.repeat(32),
  };
  const saves = platform.saves.length;
  const refused = await rejection(signing.signNow(request({ nonce: 2, action: foreign })));
  assert.ok(refused instanceof Refusal);
  assert.equal(refused.code, 'FOREIGN_ROTATE');
  assert.equal(platform.saves.length, saves, 'nothing burned');

  const next = await state.prepareRotation(0);
  const own = { kind: 'rotate', newRoot: next.root, newPubSeed: next.pubSeed };
  // Not from the new tree to itself.
  const back = await rejection(
    signing.signNow(request({ root: next.root, nonce: 2, action: own })),
  );
  assert.equal(back.code, 'FOREIGN_ROTATE');
  const r = await signing.signNow(request({ nonce: 2, action: own }));
  assert.deepEqual(r.signed.request.action, own);
  assert.ok(sdk.verifySigned(r.signed, state.accountByIndex(0).trees[0].pubSeed));
  assert.deepEqual(diskDoc().accounts[0].ledger.history[0].detail, {
    newRoot: next.root,
    newPubSeed: next.pubSeed,
  });
});
