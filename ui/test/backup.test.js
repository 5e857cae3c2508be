// A damaged current vault file and its backup, one save behind: the backup may lack the burn of the
// key whose signature just left. Opened from the backup, the vault passes over one key in every
// tree at its next signing, so the lost key is never released again; the mark is on disk before
// the vault opens, survives a lock and a restart, and is spent by one signing.
//
// The rollback witness of the seed is put back at every restart as it was when the vault was made
// (an old copy of the state folder, which knows no burn): only the backup's mark stands between
// the lost key and a reuse. The requests report
// keys the chain has not seen, and the user says each time that the last signature is lost.
//
// What is on disk is read back with Node's own PBKDF2 and AES-GCM, not through the session.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageModule } from './page-dir.js';
import { nodeOpen } from './support/node-vault.js';
import { rejection } from './support/rejection.js';
import { fakePlatform } from './support/fake-platform.js';

const state = await pageModule('js/state.js');
const signing = await pageModule('js/signing.js');
const W = await pageModule('js/witness.js');
const { session } = state;

const SEED = Uint8Array.from({ length: 32 }, (_, i) => 7 * i + 3);
const PW = 'the password of this vault';
const WRONG = 'Wrong password, or the vault file is damaged.';
const DEADLINE = Math.floor(Date.now() / 1000) + 3600;
const keys = new Map();

const platform = fakePlatform();
state.configure({ platform });

const diskDoc = () => JSON.parse(nodeOpen(platform.disk, PW, keys));
const rootOf = (index, gen = 0) => state.accountByIndex(index).trees[gen].root;
let nonce = 0;
const request = (index, nextLeaf, over = {}) => ({
  v: 1,
  chainId: 4663,
  account: '0x' + 'ab'.repeat(20),
  root: rootOf(index),
  nonce: nonce++,
  nextLeaf,
  deadline: DEADLINE,
  action: {
    kind: 'execute',
    target: '0x' + '11'.repeat(20),
    value: BigInt(nonce),
    data: '0x',
    gasLimit: 1n,
  },
  ...over,
});
const sign = async (index, nextLeaf) =>
  (await signing.signNow(request(index, nextLeaf), undefined, undefined, { replaceLost: true }))
    .signed.leaf;

// The witnesses as they were when the vault was made.
let madeWitnesses = new Map();

// The program ends and starts again: the session reads the disk anew, and the witness it finds
// knows nothing of the signings since the vault was made.
async function restart() {
  state.lock();
  platform.stateFolder.files = new Map(madeWitnesses);
  await state.init();
}

// Damage that the host sees (the magic) or only the page sees (one octet of the ciphertext).
const DAMAGE = {
  header: (blob) => blob.with(0, 0x58),
  ciphertext: (blob) => blob.with(blob.length - 40, blob[blob.length - 40] ^ 0x01),
};

// Signs, then damage strikes the current file while the backup is the vault as it was before that
// signing's burn: the worst case, since a signing saves its signature in a save of its own after
// the burn, and the host's backup then mostly holds the burn already.
async function signThenDamage(damage, index, nextLeaf) {
  const before = platform.disk;
  const leaf = await sign(index, nextLeaf);
  platform.backup = before;
  platform.disk = damage(platform.disk);
  return leaf;
}

async function freshVault(accounts = 1) {
  platform.disk = null;
  platform.backup = null;
  platform.stateFolder.files.clear();
  await state.createFromSeed(SEED, PW);
  for (let i = 1; i < accounts; i += 1) await state.addAccount();
  madeWitnesses = new Map([
    [W.witnessId(SEED), { bytes: W.encodeWitness(SEED, { counter: 0, trees: {} }) }],
  ]);
}

for (const [where, damage] of Object.entries(DAMAGE)) {
  test(`damage in the ${where} right after a released signing: the lost key is never released again`, async () => {
    await freshVault();
    assert.equal(await sign(0, 0), 0);
    const lost = await signThenDamage(damage, 0, 0);
    assert.equal(lost, 1);
    await restart();

    const backupTime = platform.backupTime;
    const opened = await state.unlock(PW);
    assert.deepEqual(opened, { backupTime, asked: where === 'ciphertext' });
    assert.deepEqual(state.accountByIndex(0).ledger.gens[0].used, [0], 'the backup lacks the burn');
    assert.equal(diskDoc().accounts[0].ledger.gens[0].skip, 1, 'the mark is on disk');

    // The chain never saw the lost signature, so its next request reports the lost leaf.
    const planned = signing.plan(request(0, lost));
    assert.equal(planned.leaf, lost + 1);
    assert.ok(planned.warnings.some((w) => w.startsWith(`Key #${lost} is passed over`)));
    assert.equal(await sign(0, lost), lost + 1);
    // Spent once: the next request for the same leaf gets the next key, with nothing passed over.
    assert.equal(await sign(0, lost), lost + 2);
    assert.equal(diskDoc().accounts[0].ledger.gens[0].skip, undefined);
    // Requests that report keys the chain has seen already: refused or above, never the lost one.
    for (const next of [0, lost, lost + 1]) {
      assert.notEqual(await sign(0, next).catch((e) => e.code), lost);
    }
  });
}

test('the mark survives a lock and a restart, and a second unlock adds nothing', async () => {
  await freshVault();
  await signThenDamage(DAMAGE.ciphertext, 0, 0);
  await restart();
  await state.unlock(PW);
  const saves = platform.saves.length;
  state.lock();
  assert.deepEqual(await state.unlock(PW), {}, 'the saved vault is the current file now');
  await restart();
  assert.deepEqual(await state.unlock(PW), {});
  assert.equal(platform.saves.length, saves, 'no second mark was saved');
  assert.equal(await sign(0, 0), 1, 'leaf 0 was released and may be the lost one');
  assert.deepEqual(session.vault.accounts[0].ledger.gens[0].used, [1]);
});

test('a second damage right after the signing that spent the first mark passes over two keys', async () => {
  await freshVault();
  await signThenDamage(DAMAGE.ciphertext, 0, 0);
  await restart();
  await state.unlock(PW);
  // The backup knows no key and leaf 0 may be lost, so a request for leaf 1 takes 2; then the
  // damage strikes again, and the backup is the vault that still marks one key to pass over.
  assert.equal(await signThenDamage(DAMAGE.ciphertext, 0, 1), 2);
  await restart();
  assert.equal((await state.unlock(PW)).asked, true);
  assert.equal(diskDoc().accounts[0].ledger.gens[0].skip, 2);
  assert.equal(await sign(0, 1), 3, 'the lost signing took 2, so 3 is the first safe key');
});

test('every tree of every account passes over one key at its own next signing', async () => {
  await freshVault(2);
  await state.prepareRotation(1);
  assert.equal(
    await signThenDamage(DAMAGE.header, 0, 3),
    3,
    'the lost signing took a key ahead of the ledger',
  );
  await restart();
  await state.unlock(PW);
  const gens = (index) => diskDoc().accounts[index].ledger.gens;
  assert.equal(gens(0)[0].skip, 1);
  assert.equal(gens(1)[0].skip, 1);
  assert.equal(gens(1)[1].skip, 1);
  assert.equal(await sign(0, 3), 4);
  assert.equal(await sign(1, 0), 1);
  assert.equal(await sign(1, 0), 2);
  assert.equal(gens(1)[1].skip, 1, 'the other tree keeps its mark until it signs');
});

test('a wrong password is refused for both files, and the session stays locked', async () => {
  await freshVault();
  await signThenDamage(DAMAGE.ciphertext, 0, 0);
  await restart();
  assert.equal((await rejection(state.unlock('not the password'))).message, WRONG);
  assert.equal(session.unlocked, false);
  platform.backup = null;
  assert.equal((await rejection(state.unlock(PW))).message, WRONG, 'no backup: nothing to open');
});

test('if the mark cannot be saved, the vault stays locked and a later unlock tries again', async () => {
  await freshVault();
  await signThenDamage(DAMAGE.header, 0, 0);
  await restart();
  platform.failSave = 'could not save the vault: No space left on device (os error 28)';
  try {
    assert.equal(await rejection(state.unlock(PW)), platform.failSave);
  } finally {
    platform.failSave = null;
  }
  assert.equal(session.unlocked, false);
  assert.equal((await state.unlock(PW)).asked, false);
  assert.equal(await sign(0, 0), 1);
});
