// The rollback witness: its format against every kind of bad input, and the session and signing
// around it on a fake bridge whose state folder plays the host's part (a swap lands only while the
// witness still hashes to what was read). An older copy of the vault is put back by writing an
// older blob to the fake disk; another copy of the program is played by writing the witness as
// that copy would, between two steps or in the middle of a swap.
//
// What is on disk is read back with Node's own PBKDF2 and AES-GCM, not through the session.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as sdk from '../../sdk/src/index.js';
import { pageModule } from './page-dir.js';
import { nodeOpen } from './support/node-vault.js';
import { rejection } from './support/rejection.js';
import { fakePlatform } from './support/fake-platform.js';

const state = await pageModule('js/state.js');
const signing = await pageModule('js/signing.js');
const W = await pageModule('js/witness.js');
const { Refusal } = await pageModule('js/rules.js');
const { session } = state;

const SEED = Uint8Array.from({ length: 32 }, (_, i) => 3 * i + 11);
const OTHER_SEED = Uint8Array.from({ length: 32 }, (_, i) => 5 * i + 1);
const PW = 'the witness test password';
const DEADLINE = Math.floor(Date.now() / 1000) + 3600;
const LOST = { replaceLost: true };
const ID = W.witnessId(SEED);
const CHANGED = 'could not save the witness: the witness changed since it was read';
const keys = new Map();

const platform = fakePlatform();
state.configure({ platform });
const files = platform.stateFolder.files;

const diskDoc = () => JSON.parse(nodeOpen(platform.disk, PW, keys));
const witnessBytes = () => files.get(ID)?.bytes;
const witnessRecord = () => W.decodeWitness(SEED, witnessBytes()).record;
const rootOf = (gen = 0) => state.accountByIndex(0).trees[gen].root;
// Each request is for a nonce of its own: a key the chain has not seen is what a test holds back.
let serial = 0;
const request = (nextLeaf, over = {}) => ({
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
  ...over,
});
// Signs as a user with a chain that has seen everything but what the test holds back.
const sign = async (nextLeaf, options = LOST) =>
  (await signing.signNow(request(nextLeaf), undefined, undefined, options)).signed.leaf;

async function freshVault() {
  platform.disk = null;
  platform.backup = null;
  files.clear();
  await state.createFromSeed(SEED, PW);
}

async function restart() {
  state.lock();
  await state.init();
}

// A small record, and the same bytes as another seed or a later format would write them.
const RECORD = {
  counter: 3,
  tpm: 0n,
  trees: { ['0x' + '0c'.repeat(32)]: { leaf: 7, digest: '0x' + 'd7'.repeat(32) } },
};

// The octets of `body` with the tag a witness of SEED carries, computed here from its definition:
// Keccak-256 of the witness key followed by the body.
function tagged(body) {
  const key = sdk.keccak(sdk.concat(sdk.utf8('Quorvel rollback witness key v1'), SEED));
  return sdk.concat(body, sdk.keccak(sdk.concat(key, body)));
}
const untagged = (bytes) => bytes.subarray(0, bytes.length - 32);

test('a witness reads back as written, and never from bad octets', () => {
  const good = W.encodeWitness(SEED, RECORD);
  assert.equal(good.length, 43 + 66 + 32);
  assert.deepEqual(W.decodeWitness(SEED, good), { state: 'ok', record: RECORD });
  const counted = { ...RECORD, tpm: 2n ** 63n + 5n };
  assert.deepEqual(W.decodeWitness(SEED, W.encodeWitness(SEED, counted)).record, counted);
  // Format 1, written before the TPM's count was kept: the same record without it.
  const body = untagged(good);
  const first = sdk.concat(body.subarray(0, 33), body.subarray(41)).with(8, 1);
  assert.deepEqual(W.decodeWitness(SEED, tagged(first)), { state: 'ok', record: RECORD });
  assert.equal(W.witnessId(SEED).length, 32);
  assert.match(W.witnessId(SEED), /^[0-9a-f]{32}$/);
  assert.notEqual(W.witnessId(SEED), W.witnessId(OTHER_SEED));

  const cases = [
    ['zero octets', new Uint8Array(0), 'damaged'],
    ['the magic alone', good.subarray(0, 8), 'damaged'],
    ['another file', sdk.utf8('{"not":"a witness"}'), 'damaged'],
    [
      'a gigabyte is never handed over, and more than 64 KiB is not read',
      new Uint8Array(65537),
      'damaged',
    ],
    ['written by another seed', W.encodeWitness(OTHER_SEED, RECORD), 'damaged'],
    ['a newer format, whatever follows', tagged(body.subarray(0, 20).with(8, 3)), 'newer'],
    ['a newer format without its tag', good.with(8, 3), 'damaged'],
    ['format 0', tagged(body.with(8, 0)), 'damaged'],
  ];
  for (const [name, bytes, want] of cases) {
    assert.equal(W.decodeWitness(SEED, bytes).state, want, name);
  }
  // One octet changed anywhere (the format and the id too: nothing is believed before the tag),
  // or the file cut anywhere: never read as a record.
  for (let i = 0; i < good.length; i += 1) {
    const changed = good.with(i, good[i] ^ 0x01);
    assert.equal(W.decodeWitness(SEED, changed).state, 'damaged', `octet ${i} changed`);
    assert.equal(W.decodeWitness(SEED, good.subarray(0, i)).state, 'damaged', `cut at ${i}`);
  }
});

test('merging keeps the higher key per tree and never replaces a digest on record', () => {
  const A = '0x' + 'aa'.repeat(32);
  const B = '0x' + 'bb'.repeat(32);
  const d = (n) => '0x' + String(n).repeat(64);
  const a = { counter: 4, tpm: 7n, trees: { [A]: { leaf: 5, digest: d(1) } } };
  const b = {
    counter: 2,
    tpm: 9n,
    trees: { [A]: { leaf: 5, digest: d(2) }, [B]: { leaf: 1, digest: d(3) } },
  };
  assert.deepEqual(W.mergeWitness(a, b), {
    counter: 4,
    tpm: 9n,
    trees: { [A]: { leaf: 5, digest: d(1) }, [B]: { leaf: 1, digest: d(3) } },
  });
  const c = { counter: 9, tpm: 0n, trees: { [A]: { leaf: 6, digest: d(4) } } };
  assert.deepEqual(W.mergeWitness(a, c), {
    counter: 9,
    tpm: 7n,
    trees: { [A]: { leaf: 6, digest: d(4) } },
  });
  assert.deepEqual(W.mergeWitness(null, a), a);
});

test('the first signing writes the witness, before the signature exists', async () => {
  await freshVault();
  assert.equal(session.witness.state, 'missing');
  let witnessWhenSigning = null;
  const r = await signing.signNow(request(0), undefined, () => {
    witnessWhenSigning ??= witnessRecord();
  });
  assert.deepEqual(witnessWhenSigning.trees[rootOf().toLowerCase()], {
    leaf: 0,
    digest: r.digest,
  });
  assert.equal(witnessWhenSigning.counter, 1);
  assert.equal(diskDoc().witnessCounter, 1, 'the vault carries the same counter');
  assert.equal(session.witness.state, 'ok');
  // The signature is kept in the vault before it leaves.
  const last = diskDoc().accounts[0].ledger.gens[0].last;
  assert.deepEqual(
    [last.leaf, last.digest, last.sig, last.handedOut],
    [0, r.digest, r.signed.sig, false],
  );
});

test('an older copy of the vault is lifted to the witness at unlock, saved at once, and told', async () => {
  await freshVault();
  await sign(0);
  const snapshot = platform.disk;
  await sign(1);
  await sign(2);
  // The snapshot comes back, and the chain has seen none of keys 1 and 2.
  platform.disk = snapshot;
  platform.backup = null;
  await restart();
  const opened = await state.unlock(PW);
  assert.deepEqual(opened, { olderCopy: { passed: 2, cause: 'behind', witness: `witness-${ID}` } });
  const gen0 = diskDoc().accounts[0].ledger.gens[0];
  assert.equal(gen0.witnessed, 2, 'saved before the vault opened');
  assert.equal(diskDoc().witnessCounter, 3);
  // The request the chain would send asks for key 1: it is in flight, never a key at or below 2.
  const planned = signing.plan(request(1));
  assert.equal(planned.leaf, 3);
  assert.equal(planned.inFlight.leaf, 2);
  assert.equal(planned.inFlight.last, null, 'that signature is not in this copy');
  assert.equal((await rejection(signing.signNow(request(1)))).code, 'IN_FLIGHT');
  assert.equal(await sign(1), 3);
  // Opened again, it is no older copy any more.
  await restart();
  assert.deepEqual(await state.unlock(PW), {});
});

test('a copy unlocked before another copy signed still takes a key above the witness', async () => {
  await freshVault();
  await sign(0);
  // The other copy, under another data folder, signs key 1 of the same tree meanwhile.
  const seen = W.decodeWitness(SEED, witnessBytes()).record;
  const root = rootOf().toLowerCase();
  const theirs = {
    counter: seen.counter + 1,
    trees: { ...seen.trees, [root]: { leaf: 1, digest: '0x' + '99'.repeat(32) } },
  };
  files.set(ID, { bytes: W.encodeWitness(SEED, theirs) });

  const saves = platform.saves.length;
  const refused = await rejection(signing.signNow(request(1)));
  assert.ok(refused instanceof Refusal);
  assert.equal(refused.code, 'OTHER_COPY');
  assert.match(refused.message, /key #1 of this tree/);
  assert.equal(platform.saves.length, saves + 1, 'the lift is saved, nothing burned');
  assert.deepEqual(diskDoc().accounts[0].ledger.gens[0].used, [0]);
  assert.equal(diskDoc().accounts[0].ledger.gens[0].witnessed, 1);
  // Brought again, the request is in flight over the other copy's key; the user's word signs 2.
  assert.equal((await rejection(signing.signNow(request(1)))).code, 'IN_FLIGHT');
  assert.equal(await sign(1), 2);
  assert.deepEqual(witnessRecord().trees[root].leaf, 2);
});

test('two copies swapping at the same moment: one of them gives the key up', async () => {
  await freshVault();
  await sign(0);
  const root = rootOf().toLowerCase();
  // In the middle of this copy's swap, the other copy claims the same key for its own digest.
  const race = (leaf, other = root) => {
    platform.stateFolder.duringSwap = () => {
      platform.stateFolder.duringSwap = null;
      const seen = witnessRecord();
      const trees = { ...seen.trees, [other]: { leaf, digest: '0x' + '77'.repeat(32) } };
      files.set(ID, { bytes: W.encodeWitness(SEED, { counter: seen.counter + 1, trees }) });
    };
  };
  race(1);
  let chains = 0;
  const e = await rejection(signing.signNow(request(1), undefined, () => (chains += 1)));
  assert.ok(!(e instanceof Refusal));
  assert.match(
    e.message,
    /^Another copy of this vault signed with key #1 of this tree at the same moment\./,
  );
  assert.equal(chains, 0, 'no signature was made');
  assert.ok(diskDoc().accounts[0].ledger.gens[0].used.includes(1), 'burned here, never used');
  // Given up: never offered again, and over it a request needs the word that it is lost.
  assert.equal(diskDoc().accounts[0].ledger.gens[0].last.givenUp, true);
  assert.deepEqual(signing.unshownSignings(), []);
  assert.equal(signing.plan(request(1)).inFlight.last, null);
  assert.equal(witnessRecord().trees[root].digest, '0x' + '77'.repeat(32));

  // The other copy signed in another tree: this one reads the witness again, merges, and goes on.
  const elsewhere = '0x' + '0e'.repeat(32);
  race(40, elsewhere);
  assert.equal(await sign(2), 2);
  assert.deepEqual(witnessRecord().trees[elsewhere].leaf, 40);
  assert.equal(witnessRecord().trees[root].leaf, 2);
});

test('a witness that cannot be written stops the signing with nothing released', async () => {
  await freshVault();
  platform.stateFolder.failSwap =
    'could not save the witness: No space left on device (os error 28)';
  let chains = 0;
  try {
    const e = await rejection(signing.signNow(request(0), undefined, () => (chains += 1)));
    assert.equal(e, platform.stateFolder.failSwap);
  } finally {
    platform.stateFolder.failSwap = null;
  }
  assert.equal(chains, 0);
  assert.deepEqual(diskDoc().accounts[0].ledger.gens[0].used, [0], 'the key is burned');
  assert.equal(diskDoc().accounts[0].ledger.gens[0].last.sig, null);
  assert.equal(witnessBytes(), undefined);
});

test('bad witnesses: a sentence, the vault opens, nothing lost, nothing signed at or below what is known', async () => {
  const good = () => W.encodeWitness(SEED, witnessRecord());
  const damaged = (bytes) => () => ({ bytes });
  const cases = [
    ['a folder', () => ({ reason: 'Is a directory' }), 'unreadable', 'NO_WITNESS'],
    [
      'a symbolic link',
      () => ({ reason: 'Too many levels of symbolic links' }),
      'unreadable',
      'NO_WITNESS',
    ],
    ['a gigabyte', () => ({ bytes: new Uint8Array(65537) }), 'unreadable', 'NO_WITNESS'],
    [
      'of a newer format',
      () => ({ bytes: tagged(untagged(good()).with(8, 3)) }),
      'newer',
      'NO_WITNESS',
    ],
    ['zero octets', damaged(new Uint8Array(0)), 'damaged', null],
    ['one octet changed', () => damaged(good().with(60, good()[60] ^ 0x10))(), 'damaged', null],
    ['the format octet changed', () => damaged(good().with(8, 3))(), 'damaged', null],
    [
      'an octet of the id changed',
      () => damaged(good().with(12, good()[12] ^ 1))(),
      'damaged',
      null,
    ],
    ['from another seed', damaged(W.encodeWitness(OTHER_SEED, RECORD)), 'damaged', null],
  ];
  for (const [name, file, shown, refusal] of cases) {
    await freshVault();
    await sign(0);
    await sign(1);
    const put = file();
    files.set(ID, put);
    await restart();
    const saves = platform.saves.length;
    if (refusal) {
      assert.deepEqual(await state.unlock(PW), {}, `${name}: the vault opens`);
      assert.deepEqual(session.witness.state, shown, name);
      assert.equal(files.get(ID), put, `${name}: left as it was`);
      const e = await rejection(signing.signNow(request(2)));
      assert.equal(e.code, refusal, name);
      assert.equal(platform.saves.length, saves, `${name}: nothing burned`);
      assert.equal(files.get(ID), put, `${name}: not overwritten`);
      assert.equal(
        (await signing.showAgain(0, 0)).signed.leaf,
        1,
        `${name}: a kept one still shows`,
      );
    } else {
      // Damaged: an older copy until shown otherwise. Every tree passes over keys, that is on
      // disk, and only then is the witness written afresh from the vault.
      assert.deepEqual(
        await state.unlock(PW),
        { olderCopy: { passed: 4, cause: 'damaged', witness: `witness-${ID}` } },
        name,
      );
      assert.equal(diskDoc().accounts[0].ledger.gens[0].skip, 4, `${name}: the mark is on disk`);
      assert.equal(session.witness.state, 'ok', `${name}: written afresh`);
      assert.equal(witnessRecord().trees[rootOf().toLowerCase()].leaf, 1, name);
      assert.equal(await sign(2), 6, name);
      assert.equal(witnessRecord().trees[rootOf().toLowerCase()].leaf, 6, name);
    }
  }
});

test('a witnessed vault whose witness is gone passes over keys once; a vault never witnessed does not', async () => {
  await freshVault();
  await restart();
  assert.deepEqual(await state.unlock(PW), {}, 'a new vault has nothing to fear');
  await sign(0);
  files.delete(ID);
  await restart();
  assert.deepEqual(await state.unlock(PW), {
    olderCopy: { passed: 4, cause: 'missing', witness: `witness-${ID}` },
  });
  // Locked and opened again before any signing: the witness was written afresh, nothing more.
  await restart();
  assert.deepEqual(await state.unlock(PW), {});
  // The chain saw key 0: the first key after it is passed over with three more.
  const planned = signing.plan(request(1));
  assert.equal(planned.leaf, 5);
  assert.ok(planned.warnings.some((w) => w.startsWith('Keys #1 to #4 are passed over')));
  assert.equal(await sign(1), 5);
  assert.equal(await sign(6), 6, 'spent by one signing');
});

test('"Show it again": the kept signature, or the same key over the same digest made once more', async () => {
  await freshVault();
  const first = await signing.signNow(request(0));
  const again = await signing.showAgain(0, 0);
  assert.deepEqual(signing.signedFileBytes(again.signed), signing.signedFileBytes(first.signed));
  assert.equal(again.plan.generation, 0);
  assert.equal(again.described.title, first.described.title);

  // Burned, then the witness could not be written: no signature exists yet.
  platform.stateFolder.failSwap = 'could not save the witness: Input/output error (os error 5)';
  const req = request(1);
  await rejection(signing.signNow(req, undefined, undefined, LOST));
  platform.stateFolder.failSwap = null;
  const last = state.accountByIndex(0).ledger.gens[0].last;
  assert.equal(last.sig, null);
  assert.deepEqual(
    signing.unshownSignings().map((u) => u.last.leaf),
    [1],
    'the last signing of the tree',
  );
  // The same request again is that signing: never a second key for it.
  assert.equal(
    (await rejection(signing.signNow(req, undefined, undefined, LOST))).code,
    'ALREADY_SIGNED',
  );

  const made = await signing.showAgain(0, 0);
  assert.equal(made.signed.leaf, 1);
  assert.equal(made.digest, last.digest);
  // A second implementation of the signing, from the seed alone, gives the very same octets.
  const tree = state.treeFor(state.accountByIndex(0), 0);
  const oracle = sdk.signRequest(SEED, { account: 0, generation: 0 }, tree, req, 1);
  assert.deepEqual(signing.signedFileBytes(made.signed), signing.signedFileBytes(oracle));
  assert.deepEqual(diskDoc().accounts[0].ledger.gens[0].last.sig, oracle.sig, 'kept from now on');
  assert.equal(witnessRecord().trees[rootOf().toLowerCase()].digest, last.digest);

  await signing.markHandedOut(made);
  assert.equal(diskDoc().accounts[0].ledger.gens[0].last.handedOut, true);
  const saves = platform.saves.length;
  await signing.markHandedOut(made);
  assert.equal(platform.saves.length, saves, 'once is enough');
  assert.deepEqual(signing.unshownSignings(), []);
});

test('"Show it again" makes no signature over a key another copy took since', async () => {
  await freshVault();
  await sign(0);
  platform.stateFolder.failSwap = 'could not save the witness: Input/output error (os error 5)';
  await rejection(signing.signNow(request(0), undefined, undefined, LOST));
  platform.stateFolder.failSwap = null;
  // Meanwhile another copy signed key 2 of the tree.
  const seen = witnessRecord();
  const root = rootOf().toLowerCase();
  files.set(ID, {
    bytes: W.encodeWitness(SEED, {
      counter: seen.counter + 1,
      trees: { [root]: { leaf: 2, digest: '0x' + '55'.repeat(32) } },
    }),
  });
  let chains = 0;
  const e = await rejection(signing.showAgain(0, 0, () => (chains += 1)));
  assert.match(e.message, /^The signature of key #1 cannot be made again here/);
  assert.equal(chains, 0);
});

test('a restore on a computer that signed with the seed starts after what its witness knows', async () => {
  await freshVault();
  await sign(0);
  await sign(1);
  await state.wipe();
  await state.createFromSeed(SEED, PW, undefined, 0);
  assert.equal(state.accountByIndex(0).ledger.gens[0].witnessed, 1);
  assert.equal(signing.plan(request(2)).leaf, 2);
  assert.equal(diskDoc().witnessCounter, 2);
});
