// The TPM's counter around the session and the signing, on a fake bridge whose TPM counts as a
// real one does (a counter defined afresh starts above every value any counter held): the vault
// and its witness put back together, another copy on this computer signing between a review and
// the hold, a TPM cleared or gone, and one that cannot be used. What is on disk is read back with
// Node's own PBKDF2 and AES-GCM, not through the session.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageModule } from './page-dir.js';
import { nodeOpen } from './support/node-vault.js';
import { rejection } from './support/rejection.js';
import { fakePlatform, fakeTpm } from './support/fake-platform.js';

const state = await pageModule('js/state.js');
const signing = await pageModule('js/signing.js');
const T = await pageModule('js/tpm.js');
const { session } = state;

const SEED = Uint8Array.from({ length: 32 }, (_, i) => 9 * i + 4);
const PW = 'the counter test password';
const DEADLINE = Math.floor(Date.now() / 1000) + 3600;
const LOST = { replaceLost: true };
const keys = new Map();

const tpm = fakeTpm();
const platform = fakePlatform({ tpm });
state.configure({ platform });
const INDEX = T.tpmIndex(SEED);

const diskDoc = () => JSON.parse(nodeOpen(platform.disk, PW, keys));
const counter = () => tpm.counters.get(INDEX)?.value;
const rootOf = () => state.accountByIndex(0).trees[0].root;
let serial = 0;
const request = (nextLeaf) => ({
  v: 1,
  chainId: 4663,
  account: '0x' + 'ab'.repeat(20),
  root: rootOf(),
  nonce: (serial += 1),
  nextLeaf,
  deadline: DEADLINE,
  action: {
    kind: 'execute',
    target: '0x' + '11'.repeat(20),
    value: BigInt(serial),
    data: '0x',
    gasLimit: 1n,
  },
});
const sign = async (nextLeaf) =>
  (await signing.signNow(request(nextLeaf), undefined, undefined, LOST)).signed.leaf;

async function freshVault() {
  platform.disk = null;
  platform.backup = null;
  platform.stateFolder.files.clear();
  tpm.counters.clear();
  tpm.answer = null;
  await state.createFromSeed(SEED, PW);
}

async function restart() {
  state.lock();
  await state.init();
}

test('the index lies in the owner range and the authorisation is the seed own', () => {
  assert.ok(INDEX >= 0x01000000 && INDEX <= 0x013fffff);
  const other = Uint8Array.from({ length: 32 }, (_, i) => i);
  assert.notEqual(T.tpmIndex(other), INDEX);
  assert.equal(T.tpmAuth(SEED).length, 32);
  assert.notDeepEqual(T.tpmAuth(other), T.tpmAuth(SEED));
});

test('a new vault starts its counter at once; every burn advances it first, and the vault and the witness keep its value', async () => {
  await freshVault();
  assert.equal(session.tpm.state, 'undefined');
  assert.equal(diskDoc().tpm.count, String(counter()), 'started before any copy can exist');
  assert.equal(await sign(0), 0);
  const first = counter();
  assert.equal(diskDoc().tpm.count, String(first));
  assert.equal(await sign(1), 1);
  assert.equal(counter(), first + 1n);
  assert.equal(diskDoc().tpm.count, String(first + 1n));
  await restart();
  assert.deepEqual(await state.unlock(PW), {}, 'the newest copy is not older than itself');
  assert.equal(session.tpm.state, 'ok');
});

test('the vault and its witness put back together: the TPM knows better', async () => {
  await freshVault();
  await sign(0);
  const disk = platform.disk;
  const witnesses = new Map(platform.stateFolder.files);
  // The newer copy signs key 1, which the chain has not seen.
  assert.equal(await sign(1), 1);
  platform.disk = disk;
  platform.stateFolder.files = new Map(witnesses);
  await restart();
  const opened = await state.unlock(PW);
  assert.equal(opened.olderCopy.cause, 'tpm');
  assert.equal(opened.olderCopy.passed, 5);
  // The chain's next key is 1: the older copy passes over four keys, and one for the burn it
  // missed.
  assert.equal(await sign(1), 6);
});

test('an older copy and a copy of it share their keys to pass over: a burn the other made passes over beyond them', async () => {
  for (const found of ['at the hold', 'at unlock']) {
    await freshVault();
    const disk = platform.disk;
    // Key 0 reaches the chain; then the vault from before it is put back.
    await sign(0);
    platform.disk = disk;
    await restart();
    assert.equal((await state.unlock(PW)).olderCopy.passed, 5, found);
    // A copy of this folder, under a state folder of its own, signs first: from the chain's next
    // key 1 it passes over the same five keys and takes key 6, at the TPM's next count.
    tpm.counters.get(INDEX).value += 1n;
    if (found === 'at the hold') {
      const refused = await rejection(signing.signNow(request(1), undefined, undefined, LOST));
      assert.equal(refused.code, 'TPM_MOVED');
    } else {
      await restart();
      assert.equal((await state.unlock(PW)).olderCopy.passed, 10, found);
    }
    assert.equal(await sign(1), 11, found);
  }
});

test('an account the older copy did not have, added again, passes over as its other trees do', async () => {
  await freshVault();
  const disk = platform.disk;
  const witnesses = new Map(platform.stateFolder.files);
  // The newer copy adds account 1 and signs its key 0, which the chain has not seen.
  await state.addAccount();
  const newer = { ...request(0), root: state.accountByIndex(1).trees[0].root };
  assert.equal((await signing.signNow(newer, undefined, undefined, LOST)).signed.leaf, 0);
  // The home folder put back from before: the vault, its witness, and no account 1.
  platform.disk = disk;
  platform.stateFolder.files = new Map(witnesses);
  await restart();
  assert.equal((await state.unlock(PW)).olderCopy.cause, 'tpm');
  await state.addAccount();
  const again = { ...request(0), root: state.accountByIndex(1).trees[0].root };
  assert.equal(again.root, newer.root);
  assert.equal((await signing.signNow(again, undefined, undefined, LOST)).signed.leaf, 5);
});

test('a copy of a new vault run at the same time: the second burn at one count passes over', async () => {
  await freshVault();
  // The copy (another data folder and state folder) burns first, with the same counter.
  tpm.counters.get(INDEX).value += 1n;
  const refused = await rejection(signing.signNow(request(0), undefined, undefined, LOST));
  assert.equal(refused.code, 'TPM_MOVED');
  assert.equal(await sign(0), 5);
});

test('another copy on this computer signs between the review and the hold', async () => {
  await freshVault();
  await sign(0);
  await signing.prepareReview();
  const planned = signing.plan(request(1));
  assert.equal(planned.leaf, 1);
  // The other copy (another data folder and state folder) burns with the same counter.
  tpm.counters.get(INDEX).value += 1n;
  const saves = platform.saves.length;
  const refused = await rejection(signing.signNow(request(1), undefined, undefined, LOST));
  assert.equal(refused.code, 'TPM_MOVED');
  assert.match(refused.message, /counted a burn this copy did not make/);
  assert.equal(platform.saves.length, saves + 1, 'the pass-over is saved, nothing burned');
  assert.deepEqual(diskDoc().accounts[0].ledger.gens[0].used, [0]);
  // The next review already shows the keys passed over; the hold then signs beyond them.
  await signing.prepareReview();
  const again = signing.plan(request(1));
  assert.equal(again.leaf, 6);
  assert.ok(again.warnings.some((w) => w.startsWith('Keys #1 to #5 are passed over')));
  assert.equal(await sign(1), 6);
});

test('a cleared or unusable TPM: a sentence, keys passed over once, the witness alone from then on', async () => {
  const cases = [
    ['cleared between two runs', () => tpm.counters.clear(), 'undefined'],
    ['gone', () => (tpm.answer = { state: 'absent', reason: 'no TPM' }), 'absent'],
    [
      'refusing',
      () => (tpm.answer = { state: 'no-access', reason: 'Permission denied' }),
      'no-access',
    ],
    ['full', () => (tpm.answer = { state: 'full', reason: 'NV space' }), 'full'],
    ['answering errors', () => (tpm.answer = { state: 'error', reason: 'tpm:rc 0x101' }), 'error'],
    [
      'held by another program',
      () => tpm.counters.set(INDEX, { value: 7n, auth: '0x00' }),
      'foreign',
    ],
  ];
  for (const [name, strike, shown] of cases) {
    await freshVault();
    await sign(0);
    strike();
    await restart();
    const opened = await state.unlock(PW);
    assert.deepEqual(opened.olderCopy?.cause, 'tpm-gone', name);
    assert.equal(session.tpm.state, shown, name);
    if (shown === 'undefined') {
      assert.ok(diskDoc().tpm.count, `${name}: a new counter is started at once`);
    } else {
      assert.equal(diskDoc().tpm, null, `${name}: the vault no longer counts on it`);
    }
    assert.equal(await sign(1), 5, `${name}: every key the lost counter covered is passed over`);
    await restart();
    assert.deepEqual(await state.unlock(PW), {}, `${name}: said once`);
  }
});

test('a TPM that stops answering between a review and the hold: nothing burned, keys passed over', async () => {
  await freshVault();
  await sign(0);
  tpm.answer = { state: 'error', reason: 'the TPM is busy' };
  const saves = platform.saves.length;
  const refused = await rejection(signing.signNow(request(1), undefined, undefined, LOST));
  assert.equal(refused.code, 'TPM_FAILED');
  assert.match(refused.message, /\(the TPM is busy\)/);
  assert.equal(platform.saves.length, saves + 1);
  assert.deepEqual(diskDoc().accounts[0].ledger.gens[0].used, [0]);
  assert.equal(await sign(1), 5);
});
