// A stand-in for the page's bridge in session tests: a vault "disk" with the host's backup rule
// (each save keeps the file it replaces as the backup; a load falls back to the backup when the
// current file does not begin with the vault magic) that can be told to fail, a record of every
// save, a state folder for rollback witnesses with the host's swap rule (the octets are replaced
// only while they still hash to what the caller last read), and a tree builder that is fast
// enough for unit tests.
//
// The trees are real Merkle trees over real leaf hashes for the first LIVE_LEAVES leaves (the ones
// tests sign with) and placeholder hashes above them: a whole tree in JavaScript takes many seconds,
// and signing and verifying only ever touch one leaf and its path.

import {
  buildLevels,
  concat,
  keccak,
  toHex as hexOf,
  leafHash,
  pubSeedOf,
  toHex,
  u256,
  utf8,
} from '../../../sdk/src/index.js';

const LIVE_LEAVES = 24;
const cache = new Map();

/** A quick tree build result { root, pubSeed, packed, engine } for a seed, account and generation. */
export function quickTree(seed, account, generation) {
  const key = `${toHex(seed)}/${account}/${generation}`;
  if (!cache.has(key)) {
    const id = { account, generation };
    const leaves = [];
    for (let i = 0; i < 1024; i += 1) {
      leaves.push(
        i < LIVE_LEAVES
          ? leafHash(seed, id, i)
          : keccak(concat(utf8('placeholder'), u256(account), u256(generation), u256(i))),
      );
    }
    const levels = buildLevels(leaves);
    cache.set(key, {
      root: toHex(levels[10][0]),
      pubSeed: toHex(pubSeedOf(seed, id)),
      packed: concat(...levels.flat()),
    });
  }
  const t = cache.get(key);
  return { ...t, packed: t.packed.slice(), engine: 'fake' };
}

const isBlob = (bytes) =>
  bytes instanceof Uint8Array &&
  bytes.length > 8 &&
  Buffer.from(bytes.subarray(0, 8)).toString() === 'TAVUVLT1';

const WITNESS_LIMIT = 65536;
const CHANGED = 'could not save the witness: the witness changed since it was read';

/**
 * The state folder of the witnesses, which several fake bridges may share (two copies of the
 * program under one user). `files` maps a witness id to { bytes } for a file, or to { reason }
 * for something there that cannot be read (a folder, a link); `failSwap` makes every swap reject
 * with that text; `duringSwap` runs while a swap is being written, before it lands.
 */
export function fakeStateFolder() {
  return { files: new Map(), swaps: 0, failSwap: null, duringSwap: null };
}

/**
 * A TPM's counters as the host's command answers for them, which several fake bridges may share
 * (two copies of the program on one computer). `counters` maps an NV index to { value, auth (hex) };
 * `answer`, when set, is what every call answers instead (a TPM that is absent, refuses, fails).
 * A counter defined afresh starts above every value a counter of this TPM has held, as a TPM's do.
 */
export function fakeTpm() {
  return { counters: new Map(), highest: 1000n, answer: null, calls: 0 };
}

/**
 * A fake bridge. Set `failSave` or `failWipe` to a text to make those commands reject with it.
 * `disk` is the current file, `backup` the backup file and `backupTime` its time; `stateFolder`
 * holds the witnesses (a folder of its own unless one is given).
 */
export function fakePlatform({ flags = {}, stateFolder = fakeStateFolder(), tpm = null } = {}) {
  const empty = new Uint8Array(0);
  const p = {
    stateFolder,
    disk: null,
    backup: null,
    backupTime: null,
    saves: [],
    builds: [],
    failSave: null,
    failWipe: null,
    /** Called while a save is being written, before it lands. */
    duringSave: null,
    flagsValue: {
      demo: false,
      demo_seed: null,
      version: '0.1.0',
      platform: 'test',
      data_dir: '/nowhere',
      ...flags,
    },
    async flags() {
      return { ...p.flagsValue };
    },
    async vaultLoad({ from } = {}) {
      const backup = isBlob(p.backup)
        ? { bytes: p.backup.slice(), backup: { time: p.backupTime } }
        : undefined;
      if (from === 'backup') return backup;
      return isBlob(p.disk) ? { bytes: p.disk.slice(), backup: null } : backup;
    },
    async vaultSave(bytes) {
      if (!isBlob(bytes)) throw 'refusing to save something that is not a vault';
      // A real host write takes a moment; the session must not act before it returns.
      await new Promise((resolve) => setImmediate(resolve));
      p.duringSave?.();
      if (p.failSave) throw p.failSave;
      if (p.disk) {
        p.backup = p.disk;
        p.backupTime = Date.now();
      }
      p.disk = bytes.slice();
      p.saves.push(p.disk);
    },
    async vaultWipe() {
      if (p.failWipe) throw p.failWipe;
      p.disk = null;
      p.backup = null;
    },
    async witnessLoad(id) {
      const file = stateFolder.files.get(id);
      if (!file) return { state: 'missing', reason: '', bytes: empty };
      if (!file.bytes) return { state: 'unreadable', reason: file.reason, bytes: empty };
      if (file.bytes.length > WITNESS_LIMIT) {
        return { state: 'unreadable', reason: 'file too large', bytes: empty };
      }
      return { state: 'present', reason: '', bytes: file.bytes.slice() };
    },
    async witnessSwap(id, bytes, expectHex) {
      await new Promise((resolve) => setImmediate(resolve));
      stateFolder.duringSwap?.();
      if (stateFolder.failSwap) throw stateFolder.failSwap;
      const file = stateFolder.files.get(id);
      if (file && !file.bytes) throw `could not save the witness: ${file.reason}`;
      const found =
        file && file.bytes.length <= WITNESS_LIMIT ? hexOf(keccak(file.bytes)).slice(2) : 'none';
      if (found !== expectHex) throw CHANGED;
      stateFolder.files.set(id, { bytes: bytes.slice() });
      stateFolder.swaps += 1;
    },
    async tpmCounter(op, index, auth) {
      if (!tpm) return { state: 'absent', reason: 'no TPM' };
      tpm.calls += 1;
      if (tpm.answer) return { ...tpm.answer };
      const key = hexOf(auth);
      let counter = tpm.counters.get(index);
      if (counter && counter.auth !== key) return { state: 'foreign', reason: 'authorisation' };
      if (!counter) {
        if (op === 'read') return { state: 'undefined' };
        counter = { value: tpm.highest, auth: key };
        tpm.counters.set(index, counter);
      }
      if (op === 'increment') {
        counter.value += 1n;
        if (counter.value > tpm.highest) tpm.highest = counter.value;
      }
      return { state: 'ok', value: counter.value };
    },
    async buildTree(seed, account, generation, progress) {
      p.builds.push({ account, generation });
      progress?.(1);
      return quickTree(seed, account, generation);
    },
    b64enc: (bytes) => Buffer.from(bytes).toString('base64'),
    b64dec: (text) => new Uint8Array(Buffer.from(text, 'base64')),
  };
  return p;
}
