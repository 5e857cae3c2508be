// The session: what is unlocked, the decrypted vault document as an immutable snapshot, and every
// operation that changes it. One rule governs it: a change exists only when it is on disk. Each
// change becomes a new document, sealed into a new blob and handed to the host; only after the host
// confirmed the write does the session adopt the document and tell the screens. A failed write
// throws the change away and the error reaches the caller, which is what lets the signing
// transaction burn a leaf on disk before it signs.
//
// Everything that writes, and unlocking, runs through one queue, one job after another: two changes
// in flight would otherwise both start from the same snapshot and the later save would drop the
// earlier one, and an unlock racing a save could open the blob from before a burned leaf.
//
// A vault opened from its backup ("vault.tavu.bak", one save behind the damaged current file) may
// lack the burn of the last key this computer signed with, and that signature may already have
// left. Before such a vault is open, every tree of every account is marked to pass over one key
// more at its next signing (ledger `skip`), and that mark is saved: it survives a lock and a
// restart, and it is made once, when the backup is opened.
//
// The rollback witness (module `witness`) sits outside the data folder, keyed by the seed. Every
// unlock reads it: a vault behind it is an older copy (a snapshot put back, the backup copied over
// the current file, a copied folder), and every tree it is behind in is lifted to it, and saved,
// before the vault opens. `session.witness` says what the last reading found, for Settings. A
// vault that was witnessed before (it counted a burn) and finds no readable witness, or any vault
// that finds a damaged one, is an older copy until shown otherwise: it passes over
// PASS_OVER_KEYS keys in every tree, and only then is the witness written afresh from it.
//
// Where the computer has a TPM (module `tpm`), its counter is read at unlock as well: a vault
// behind it, or whose counter is gone, passes over keys in every tree in the same way.
// `session.tpm` says what the last answer was.

import * as hostPlatform from './platform.js';
import {
  NETWORKS,
  fingerprint,
  fromHex,
  predictAccount,
  toHex,
  unpackTree,
  wipe as wipeBytes,
} from './vendor/tavu-sdk.js';
import {
  createVault,
  keyFits,
  openWithKey,
  passwordMatches,
  sealVault,
  vaultKey,
} from './vault.js';
import {
  LEAVES,
  PASS_OVER_KEYS,
  emptyLedger,
  genOf,
  passOverIn,
  passOverMoreIn,
  skipOneMoreIn,
} from './ledger.js';
import {
  decodeWitness,
  encodeWitness,
  liftVault,
  mergeWitness,
  tpmCountOf,
  witnessExpectation,
  witnessId,
  witnessOfVault,
} from './witness.js';
import { counted, judgeTpm, passOverFor, tpmAuth, tpmIndex } from './tpm.js';
import { checkBuiltTree } from './tree-check.js';
import { createIdleLock } from './idle.js';
import { messageOf } from './message.js';

/** Minutes without input before the vault locks by itself, in milliseconds. */
export const IDLE_LOCK_MS = 600000;

const LOCKED = 'The vault is locked.';
const NOT_A_VAULT = 'This is not a Quorvel vault file.';

/** The one session; screens read its members directly and never write them. */
export const session = {
  flags: { demo: false, demo_seed: null, version: '0.1.0', platform: '', data_dir: '' },
  hasVault: false,
  unlocked: false,
  vault: null,
  seed: null,
  crypto: null,
  blob: null,
  pendingAction: null,
  /**
   * What the rollback witness was found to be, the last time it was read or written: `state`
   * "unknown" (not read yet), "ok", "missing", "damaged", "newer" or "unreadable",
   * the host's `reason` for an unreadable one, and the witness `id` (its file's name).
   */
  witness: { state: 'unknown', reason: '', id: '' },
  /**
   * The TPM counter's last answer: `state` "unknown" (not asked yet), "ok", "undefined" (no
   * counter yet), "absent", "no-access", "foreign", "full" or "error", with the host's `reason`.
   */
  tpm: { state: 'unknown', reason: '' },
};

const defaultClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (id) => globalThis.clearTimeout(id),
};

let platform = hostPlatform;
let clock = defaultClock;
let events = globalThis;
const listeners = new Set();
let queue = Promise.resolve();
// Raised whenever the open vault is replaced or closed, so that a save finishing afterwards does
// not bring a document back into a session that no longer holds it.
let openEpoch = 0;
let idleArmed = false;
// { time } while the blob in hand is the backup the host fell back to on loading; null otherwise.
let blobIsBackup = null;

/**
 * Replaces what the session reaches outside itself: `platform` (the bridge), `clock` ({ now,
 * setTimeout, clearTimeout }) and `events` (where input events are listened to). Tests use it.
 */
export function configure(options = {}) {
  if (options.platform) platform = options.platform;
  if (options.clock) clock = { ...defaultClock, ...options.clock };
  if (options.events) events = options.events;
}

/** The current time in milliseconds since 1970, from the session's clock. */
export function currentTime() {
  return clock.now();
}

function serial(job) {
  const run = queue.then(job);
  queue = run.catch(() => {});
  return run;
}

/** Reads the flags and the vault blob from the host. */
export async function init() {
  session.flags = await platform.flags();
  const loaded = await platform.vaultLoad();
  session.blob = loaded?.bytes?.length > 0 ? loaded.bytes : null;
  blobIsBackup = session.blob ? (loaded.backup ?? null) : null;
  session.hasVault = session.blob !== null;
  notify();
}

/** Adds a listener; returns the function that removes it. */
export function subscribe(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Calls the listeners in the order they were added. */
export function notify() {
  for (const listener of [...listeners]) listener();
}

/** The seed's fingerprint as 8 upper-case hexadecimal digits, or "" when locked. */
export function fingerprintOf() {
  if (!session.unlocked || !session.seed) return '';
  return fingerprint(session.seed).slice(2).toUpperCase();
}

/**
 * Changes the vault: `transform` maps the current document to a new one (never editing it); the
 * result is sealed and saved, and adopted only after the host wrote it. Fails with "The vault is
 * locked.", the transform's errors or the save's errors, and then nothing changed.
 */
export function mutate(transform) {
  return serial(async () => {
    requireUnlocked();
    const epoch = openEpoch;
    const next = await transform(session.vault);
    const blob = await sealVault(session.crypto, next);
    await platform.vaultSave(blob);
    // The disk holds this blob now, whatever happened to the session meanwhile: the next unlock
    // must open it and no older one.
    session.blob = blob;
    if (epoch !== openEpoch || !session.unlocked) return;
    session.vault = next;
    notify();
  });
}

function accountRecord(index, built) {
  return {
    index,
    name: `Account ${index + 1}`,
    generation: 0,
    trees: {
      0: { root: built.root, pubSeed: built.pubSeed, packed: platform.b64enc(built.packed) },
    },
    ledger: emptyLedger(),
  };
}

function forget() {
  if (session.seed) wipeBytes(session.seed);
  session.unlocked = false;
  session.vault = null;
  session.seed = null;
  session.crypto = null;
  session.pendingAction = null;
  session.witness = { state: 'unknown', reason: '', id: '' };
  session.tpm = { state: 'unknown', reason: '' };
  openEpoch += 1;
}

// The witness of a seed as the host holds it, read: { id, state, reason, record, expect } with
// `record` the decoded record when the state is "ok" and `expect` what the host must still find
// there for a swap to replace it ("none" when it found nothing it could read). A bridge that
// fails reads as "unreadable" with its message as the reason: the vault still opens.
async function loadWitness(seed) {
  const id = witnessId(seed);
  let loaded;
  try {
    loaded = await platform.witnessLoad(id);
  } catch (failure) {
    return { id, state: 'unreadable', reason: messageOf(failure), record: null, expect: 'none' };
  }
  if (loaded?.state !== 'present') {
    const state = loaded?.state === 'missing' ? 'missing' : 'unreadable';
    return { id, state, reason: loaded?.reason ?? '', record: null, expect: 'none' };
  }
  const read = decodeWitness(seed, loaded.bytes);
  return {
    id,
    state: read.state,
    reason: '',
    record: read.record ?? null,
    expect: witnessExpectation(loaded.bytes),
  };
}

function noteWitness(seen) {
  session.witness = { state: seen.state, reason: seen.reason, id: seen.id };
}

/** Reads the open vault's rollback witness: { id, state, reason, record, expect }. */
export async function readWitness() {
  requireUnlocked();
  const seed = session.seed.slice();
  try {
    const seen = await loadWitness(seed);
    noteWitness(seen);
    return seen;
  } finally {
    wipeBytes(seed);
  }
}

/**
 * Replaces the witness `seen` (what `readWitness` gave) with `record`; resolves once the octets are
 * durable. Rejects with the host's text, "could not save the witness: the witness changed since it
 * was read" when another copy wrote it meanwhile.
 */
export async function writeWitness(seen, record) {
  requireUnlocked();
  const seed = session.seed.slice();
  try {
    await platform.witnessSwap(seen.id, encodeWitness(seed, record), seen.expect);
  } finally {
    wipeBytes(seed);
  }
  session.witness = { state: 'ok', reason: '', id: seen.id };
}

// The TPM counter's answer to `op` ("read" or "increment") for the seed: the bridge's answer, or
// { state: "error", reason } when the bridge fails. The authorisation is wiped after the call.
async function askTpm(seed, op) {
  const auth = tpmAuth(seed);
  try {
    return await platform.tpmCounter(op, tpmIndex(seed), auth);
  } catch (failure) {
    return { state: 'error', reason: messageOf(failure) };
  } finally {
    wipeBytes(auth);
  }
}

function noteTpm(answer) {
  session.tpm = { state: answer?.state ?? 'error', reason: answer?.reason ?? '' };
}

/** Reads the open vault's TPM counter: the bridge's answer, as `advanceTpm` gives it. */
export async function readTpm() {
  requireUnlocked();
  const seed = session.seed.slice();
  try {
    const answer = await askTpm(seed, 'read');
    noteTpm(answer);
    return answer;
  } finally {
    wipeBytes(seed);
  }
}

/**
 * Advances the open vault's TPM counter before a burn: the bridge's answer ({ state: "ok", value }
 * with the value reached, or the state that kept it from counting).
 */
export async function advanceTpm() {
  requireUnlocked();
  const seed = session.seed.slice();
  try {
    const answer = await askTpm(seed, 'increment');
    noteTpm(answer);
    return answer;
  } finally {
    wipeBytes(seed);
  }
}

/**
 * The document with `count` keys to pass over in every tree of every account, for `why`: at least
 * that many, or with `adds` that many more than each tree already passes over. Every tree the
 * vault makes later (an account added, a rotation prepared) passes over at least `count` keys at
 * its first signing too: the newer copy, or the computer the words came from, may have made that
 * tree and signed with it.
 */
export function passOverAll(doc, count, why, adds = false) {
  const mark = adds ? passOverMoreIn : passOverIn;
  const before = newTreesPassOver(doc);
  return {
    ...doc,
    newTrees: before && before.count >= count ? before : { count: Math.min(count, LEAVES), why },
    accounts: doc.accounts.map((a) => ({
      ...a,
      ledger: mark(a.ledger, Object.keys(a.trees ?? {}), count, why),
    })),
  };
}

// What a new tree of the document passes over at its first signing: { count, why } or null. A
// vault restored by an earlier version says only `restored`.
function newTreesPassOver(doc) {
  if (doc.newTrees) return doc.newTrees;
  return doc.restored ? { count: PASS_OVER_KEYS, why: 'restore' } : null;
}

// The most keys any tree of the document passes over at its next signing.
const mostPassedOver = (doc) =>
  Math.max(
    0,
    ...doc.accounts.flatMap((a) =>
      Object.keys(a.trees ?? {}).map((g) => genOf(a.ledger, g).skip ?? 0),
    ),
  );

// A vault the TPM has no counter for starts one now, before any copy of its files can exist: a
// copy made later knows the same count, so two copies can never both take the next one. Gives the
// document bound to the new count, or as it was when the TPM does not count.
async function startCounting(seed, doc, answer) {
  if (answer.state !== 'undefined' || tpmCountOf(doc) > 0n) return doc;
  const started = await askTpm(seed, 'increment');
  return counted(started) ? withTpmCount(doc, started.value) : doc;
}

/** The document with the TPM's count kept (0n: none any more). */
export function withTpmCount(doc, count) {
  return { ...doc, tpm: count > 0n ? { count: String(count) } : null };
}

/**
 * What the witness and the TPM found a vault document to be, before it opens: { doc, older } with
 * `doc` lifted to the witness and marked to pass over keys where it is an older copy, and `older`
 * null or { passed, cause }: `cause` "behind" (the witness knows burns it does not), "missing" or
 * "damaged" (its witness, once it had one), "tpm" (the TPM counted burns it does not know) or
 * "tpm-gone" (the counter it was kept with cannot be found here). `rewrite` is true when the
 * witness must be written afresh from the document.
 */
function judgeCopy(data, seen, tpmAnswer) {
  const lifted = liftVault(data, seen.record);
  let doc = lifted.doc;
  let older = lifted.older ? { passed: lifted.passed, cause: 'behind' } : null;
  const witnessed = (data.witnessCounter ?? 0) > 0;
  const lost = seen.state === 'damaged' || (seen.state === 'missing' && witnessed);
  if (lost) {
    doc = passOverAll(doc, PASS_OVER_KEYS, 'older');
    older = { passed: PASS_OVER_KEYS, cause: seen.state };
  }
  const tpm = judgeTpm(doc, tpmAnswer);
  if (tpm.count !== null) doc = withTpmCount(doc, tpm.count);
  if (tpm.older) {
    doc = passOverAll(doc, tpm.passOver, 'tpm', tpm.adds);
    older = {
      passed: Math.max(older?.passed ?? 0, mostPassedOver(doc)),
      cause: tpm.why === 'gone' ? 'tpm-gone' : 'tpm',
    };
  }
  return { doc, older, rewrite: lost };
}

// Writes the witness afresh from a document that was just saved; a failure only leaves it as it
// was (the next signing writes it), and the document already passes over what it must.
async function rewriteWitness(seed, seen, doc) {
  try {
    await platform.witnessSwap(
      seen.id,
      encodeWitness(seed, mergeWitness(null, witnessOfVault(doc))),
      seen.expect,
    );
    return { ...seen, state: 'ok', reason: '' };
  } catch {
    return seen;
  }
}

// Stores a new vault of `accounts` (built from `seed`) under the password and opens it; a seed
// this computer signed with before starts after every key its witness and TPM know released.
async function storeNew(seed, password, accounts, { passOver }) {
  let doc = {
    v: 1,
    seedHex: toHex(seed).slice(2),
    createdAt: clock.now(),
    // A demo run is fork only, as its bar says, so its vault starts on the test network, where
    // the account has an address to show.
    settings: {
      network: session.flags.demo ? 'fork' : 'robinhood',
      factory: '',
      implementation: '',
    },
    accounts,
  };
  const seen = await loadWitness(seed);
  doc = liftVault(doc, seen.record).doc;
  const tpmAnswer = await askTpm(seed, 'read');
  let count = PASS_OVER_KEYS;
  if (tpmAnswer.state === 'ok') {
    // A counter this seed already has here is where the new vault starts counting; burns it
    // counted beyond what this computer's witness knows may each have passed over keys too.
    const known = seen.record?.tpm ?? 0n;
    if (known > 0n && tpmAnswer.value > known) count = passOverFor(tpmAnswer.value - known);
    doc = withTpmCount(doc, tpmAnswer.value);
  }
  doc = await startCounting(seed, doc, tpmAnswer);
  if (passOver) doc = passOverAll(doc, count, 'restore');
  const { session: crypto, blob } = await createVault(password, doc);
  await serial(async () => {
    await platform.vaultSave(blob);
    forget();
    blobIsBackup = null;
    Object.assign(session, {
      crypto,
      blob,
      vault: doc,
      seed: seed.slice(),
      unlocked: true,
      hasVault: true,
    });
    noteWitness(seen);
    noteTpm(tpmAnswer);
  });
  notify();
}

function requireSeed(seed) {
  if (!(seed instanceof Uint8Array) || seed.length !== 32) {
    throw new Error('the seed must be 32 bytes');
  }
}

/**
 * Creates the vault from new words: builds account 0's first tree, seals the document under the
 * password and saves it; returns the build's engine.
 */
export async function createFromSeed(seed, password, onProgress) {
  requireSeed(seed);
  const built = await platform.buildTree(seed, 0, 0, onProgress);
  checked(seed, { account: 0, generation: 0 }, built);
  await storeNew(seed, password, [accountRecord(0, built)], { passOver: false });
  return built.engine;
}

/**
 * Restores the vault from the words of a seed used before: builds the first tree of accounts 0 to
 * `accountCount` - 1, in order, and stores them in one save, every tree marked to pass over
 * PASS_OVER_KEYS keys at its first signing: another computer restored from the same words, or the
 * one they came from, may hold signatures the chain has not seen. `onProgress(k, count, fraction)`
 * follows the builds. Returns the last build's engine.
 */
export async function restoreFromSeed(seed, password, accountCount, onProgress = () => {}) {
  requireSeed(seed);
  if (!(Number.isSafeInteger(accountCount) && accountCount >= 1)) {
    throw new Error('the number of accounts must be a whole number from 1 on');
  }
  const records = [];
  let engine = null;
  for (let index = 0; index < accountCount; index += 1) {
    const built = await platform.buildTree(seed, index, 0, (f) =>
      onProgress(index, accountCount, f),
    );
    checked(seed, { account: index, generation: 0 }, built);
    records.push(accountRecord(index, built));
    engine = built.engine;
  }
  await storeNew(seed, password, records, { passOver: true });
  return engine;
}

// The document of the blob in hand; when the password does not open it but opens the backup
// file, the backup's. Resolves to { crypto, data, blob, backup } with `backup` the { time } of a
// backup that was opened (null otherwise) and `asked` true when this asked for it. Fails with the
// current blob's own failure when the backup does not open either.
async function openCurrentOrBackup(password) {
  const current = session.blob;
  let crypto = null;
  try {
    crypto = await vaultKey(current, password);
    const data = await openWithKey(current, crypto);
    return { crypto, data, blob: current, backup: blobIsBackup, asked: false };
  } catch (failure) {
    // The blob in hand already is the backup: there is nothing further to try.
    if (blobIsBackup) throw failure;
    const loaded = await platform.vaultLoad({ from: 'backup' }).catch(() => undefined);
    if (!(loaded?.bytes?.length > 0)) throw failure;
    try {
      // The backup of the same vault has the same salt: no second key derivation.
      const key =
        crypto && keyFits(crypto, loaded.bytes) ? crypto : await vaultKey(loaded.bytes, password);
      const data = await openWithKey(loaded.bytes, key);
      return {
        crypto: key,
        data,
        blob: loaded.bytes,
        backup: loaded.backup ?? { time: null },
        asked: true,
      };
    } catch {
      throw failure;
    }
  }
}

// The document with one key more to pass over at the next signing in every tree of every account.
function passOverOneKey(doc) {
  return {
    ...doc,
    accounts: doc.accounts.map((a) => ({
      ...a,
      ledger: skipOneMoreIn(a.ledger, Object.keys(a.trees ?? {})),
    })),
  };
}

/**
 * Opens the vault on disk with the password; when the password does not open the current file but
 * opens its backup, opens the backup. A vault opened from its backup is saved with one key to pass
 * over in every tree before it opens; a vault behind the rollback witness is lifted to it, and one
 * that is an older copy (its witness gone or damaged, or behind the TPM's counter) is marked to
 * pass over keys in every tree, and saved before it opens. If that save fails, it stays locked and
 * the save's error reaches the caller. Resolves to {} when nothing of the kind happened; otherwise
 * to an object with { backupTime, asked } when a backup was opened (`asked` false when the host had
 * fallen back to it on loading and said so itself) and { olderCopy: { passed, cause, witness } }
 * when the vault is an older copy (`passed` the keys passed over in each tree, or in all when it
 * was lifted to the witness; `cause` as `judgeCopy` gives it; `witness` the witness file's name).
 * Fails with the sentences of opening the current file.
 */
export function unlock(password) {
  return serial(async () => {
    if (!session.blob) throw new Error(NOT_A_VAULT);
    const opened = await openCurrentOrBackup(password);
    let { data, blob } = opened;
    const seed = fromHex(data.seedHex);
    let seen;
    let judged;
    let tpmAnswer;
    try {
      if (opened.backup) data = passOverOneKey(data);
      seen = await loadWitness(seed);
      tpmAnswer = await askTpm(seed, 'read');
      judged = judgeCopy(data, seen, tpmAnswer);
      data = await startCounting(seed, judged.doc, tpmAnswer);
      if (data !== opened.data) {
        blob = await sealVault(opened.crypto, data);
        await platform.vaultSave(blob);
        blobIsBackup = null;
      }
      if (judged.rewrite) seen = await rewriteWitness(seed, seen, data);
    } catch (failure) {
      wipeBytes(seed);
      throw failure;
    }
    forget();
    Object.assign(session, { crypto: opened.crypto, vault: data, seed, blob, unlocked: true });
    noteWitness(seen);
    noteTpm(tpmAnswer);
    notify();
    const { older } = judged;
    return {
      ...(opened.backup ? { backupTime: opened.backup.time, asked: opened.asked } : {}),
      ...(older ? { olderCopy: { ...older, witness: `witness-${seen.id}` } } : {}),
    };
  });
}

/** Closes the vault: the seed is overwritten, the document and key dropped. */
export function lock() {
  forget();
  notify();
}

/** Erases the vault on disk, then forgets it here. */
export function wipe() {
  return serial(async () => {
    await platform.vaultWipe();
    forget();
    blobIsBackup = null;
    session.hasVault = false;
    session.blob = null;
    notify();
  });
}

/** True when the password opens the vault on disk. */
export function checkPassword(password) {
  return passwordMatches(session.blob, password);
}

/** The document with the ledger of account `index` replaced by `change(ledger)`. */
export function withLedgerOf(doc, index, change) {
  return {
    ...doc,
    accounts: doc.accounts.map((a) =>
      a.index === index ? { ...a, ledger: change(a.ledger ?? emptyLedger()) } : a,
    ),
  };
}

/** Raises "The vault is locked." unless the vault is open. */
export function requireUnlocked() {
  if (!session.unlocked) throw new Error(LOCKED);
}

// A tree from the native builder is checked with the page's own code before anything stores it.
function checked(seed, id, built) {
  if (built.engine === 'native') checkBuiltTree(seed, id, built);
  return built;
}

async function buildFromSeed(account, generation, onProgress) {
  const seed = session.seed.slice();
  try {
    return checked(
      seed,
      { account, generation },
      await platform.buildTree(seed, account, generation, onProgress),
    );
  } finally {
    wipeBytes(seed);
  }
}

// The account with its new tree `generation` marked to pass over keys when the vault was restored
// or found to be an older copy.
function newTreeOf(doc, account, generation) {
  const mark = newTreesPassOver(doc);
  if (!mark) return account;
  return {
    ...account,
    ledger: passOverIn(account.ledger, [String(generation)], mark.count, mark.why),
  };
}

/** Adds the next account with its first tree; returns { index, engine }. */
export async function addAccount(onProgress) {
  requireUnlocked();
  const index = accounts().reduce((m, a) => Math.max(m, a.index + 1), 0);
  const built = await buildFromSeed(index, 0, onProgress);
  await mutate((doc) => {
    // Two accounts with one index would share their keys but not their ledgers.
    if (doc.accounts.some((a) => a.index === index)) {
      throw new Error('Another account was added meanwhile. Try again.');
    }
    return { ...doc, accounts: [...doc.accounts, newTreeOf(doc, accountRecord(index, built), 0)] };
  });
  return { index, engine: built.engine };
}

/**
 * Builds and stores the tree after the account's newest one; the account's generation stays.
 * Returns { generation, root, pubSeed, engine }.
 */
export async function prepareRotation(accountIndex, onProgress) {
  requireUnlocked();
  const account = accountByIndex(accountIndex);
  if (!account) throw new Error(`No account ${accountIndex}.`);
  const generation = Object.keys(account.trees).reduce((m, g) => Math.max(m, Number(g) + 1), 0);
  const built = await buildFromSeed(accountIndex, generation, onProgress);
  const tree = { root: built.root, pubSeed: built.pubSeed, packed: platform.b64enc(built.packed) };
  await mutate((doc) => ({
    ...doc,
    accounts: doc.accounts.map((a) =>
      a.index === accountIndex
        ? newTreeOf(doc, { ...a, trees: { ...a.trees, [String(generation)]: tree } }, generation)
        : a,
    ),
  }));
  return { generation, root: built.root, pubSeed: built.pubSeed, engine: built.engine };
}

/** The stored tree of an account's generation, unpacked. Fails with "No tree for generation <n>.". */
export function treeFor(account, generation) {
  const stored = account?.trees?.[String(generation)];
  if (!stored || typeof stored.packed !== 'string') {
    throw new Error(`No tree for generation ${generation}.`);
  }
  return unpackTree(
    { account: account.index, generation },
    stored.pubSeed,
    platform.b64dec(stored.packed),
  );
}

/** The network in use: the chosen one, or "custom" when both custom addresses are set. */
export function activeNetwork() {
  const settings = session.vault?.settings ?? {};
  const base = NETWORKS.find((n) => n.id === settings.network) ?? NETWORKS[0];
  if (settings.factory && settings.implementation) {
    return {
      ...base,
      id: 'custom',
      name: 'Custom addresses',
      factory: settings.factory,
      implementation: settings.implementation,
    };
  }
  return base;
}

/** The account's address on the network in use, or undefined when none can be computed. */
export function addressOf(account) {
  const net = activeNetwork();
  const first = account?.trees?.['0'];
  if (!net.factory || !net.implementation || !first) return undefined;
  try {
    return predictAccount(net.factory, net.implementation, first.root, first.pubSeed);
  } catch {
    return undefined;
  }
}

/** The unlocked document's accounts, or an empty list. */
export function accounts() {
  return session.vault?.accounts ?? [];
}

/** The account record with that index, or undefined. */
export function accountByIndex(index) {
  return accounts().find((a) => a.index === index);
}

/** Replaces the given members of the settings. */
export function saveSettings(partial) {
  return mutate((doc) => ({ ...doc, settings: { ...doc.settings, ...partial } }));
}

/**
 * Starts the idle lock (once): after IDLE_LOCK_MS without a pointer press, key press, wheel event or
 * session notification, an unlocked vault locks. Demo runs never lock by themselves.
 */
export function armIdleLock() {
  if (idleArmed) return;
  idleArmed = true;
  const reset = createIdleLock({
    delay: IDLE_LOCK_MS,
    shouldArm: () => session.unlocked && !session.flags.demo,
    onIdle: lock,
    timers: clock,
  });
  if (typeof events?.addEventListener === 'function') {
    for (const type of ['pointerdown', 'keydown', 'wheel']) {
      events.addEventListener(type, reset, { passive: true, capture: true });
    }
  }
  subscribe(reset);
  reset();
}
