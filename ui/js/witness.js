// The rollback witness: a small record that the host keeps outside the data folder, in the user's
// state folder, of the highest one-time key this seed released in each tree (by root), the digest
// that key signed, a count of burns and the last value of the TPM's counter this seed saw. An
// older copy of the vault (a snapshot put back, the backup copied over the current file, a copied
// folder run at the same time) knows fewer burns than the witness, and is lifted to it before it
// may sign. The host stores the octets and never looks inside; everything below is the page's.
//
//   offset  0   8  magic "TAVUWTNS"
//   offset  8   1  format, 2 (format 1 had no TPM count)
//   offset  9  16  the seed's witness id (also the file's name)
//   offset 25   8  burn counter, unsigned big-endian
//   offset 33   8  format 2 only: the TPM counter's value at the last burn, 0 for none
//   then        2  number of trees n, unsigned big-endian
//   then      66n  per tree, roots ascending: root (32), highest key released (2), its digest (32)
//   then       32  tag: Keccak-256 of the witness key followed by every octet before the tag
//
// The witness key and the id come from the seed through Keccak-256 with texts of their own, so a
// witness cannot be forged without the seed, nor carried over from another seed. Keccak is a
// sponge, so the key followed by the message is a sound tag: there is no length extension. The tag
// is checked before anything else is believed: a witness whose tag fails is damaged, whatever its
// format or id octets say (another seed's record at this seed's name is damaged too).
//
// Pure: the seed comes in as an argument and nothing here is kept.

import { concat, fromHex, keccak, toHex, utf8, wipe } from './vendor/tavu-sdk.js';
import { LEAVES, frontier, highestReleased, liftTo } from './ledger.js';

/** The octets every witness begins with, as text. */
export const WITNESS_MAGIC = 'TAVUWTNS';
/** The format this version writes; it reads this one and format 1. A higher one is never overwritten. */
export const WITNESS_FORMAT = 2;
/** The largest witness the host hands over; a larger file is not read. */
export const WITNESS_MAX_BYTES = 65536;

const MAGIC = utf8(WITNESS_MAGIC);
const ID_BYTES = 16;
const MAGIC_AND_FORMAT = 8 + 1;
// Where the count of trees lies, by format.
const COUNT_AT = { 1: 33, 2: 41 };
const ENTRY = 32 + 2 + 32;
const TAG = 32;
const ID_DOMAIN = utf8('Quorvel rollback witness id v1');
const KEY_DOMAIN = utf8('Quorvel rollback witness key v1');
/** The digest recorded for a key whose digest this vault no longer holds. */
const UNKNOWN_DIGEST = '0x' + '00'.repeat(32);

const hexOf = (bytes) => toHex(bytes).slice(2);
const headOf = (format) => COUNT_AT[format] + 2;

/** The seed's witness id: 32 lower-case hexadecimal digits, the name the host stores it under. */
export function witnessId(seed) {
  const hash = keccak(concat(ID_DOMAIN, seed));
  return hexOf(hash.subarray(0, ID_BYTES));
}

function tagOf(seed, body) {
  const key = keccak(concat(KEY_DOMAIN, seed));
  try {
    return keccak(concat(key, body));
  } finally {
    wipe(key);
  }
}

/**
 * The octets of a record { counter, tpm, trees: { root: { leaf, digest } } } for the seed; `tpm` is
 * the TPM counter's value as a BigInt (0n, or absent, for none).
 */
export function encodeWitness(seed, record) {
  const roots = Object.keys(record.trees).sort();
  const head = headOf(WITNESS_FORMAT);
  const body = new Uint8Array(head + ENTRY * roots.length);
  const view = new DataView(body.buffer);
  body.set(MAGIC, 0);
  body[8] = WITNESS_FORMAT;
  body.set(keccak(concat(ID_DOMAIN, seed)).subarray(0, ID_BYTES), 9);
  view.setBigUint64(25, BigInt(record.counter));
  view.setBigUint64(33, BigInt(record.tpm ?? 0n));
  view.setUint16(COUNT_AT[WITNESS_FORMAT], roots.length);
  roots.forEach((root, i) => {
    const at = head + ENTRY * i;
    const { leaf, digest } = record.trees[root];
    body.set(fromHex(root), at);
    view.setUint16(at + 32, leaf);
    body.set(fromHex(digest), at + 34);
  });
  return concat(body, tagOf(seed, body));
}

const sameOctets = (a, b) => a.length === b.length && a.every((octet, i) => octet === b[i]);

/**
 * Reads a witness for the seed: { state: "ok", record }, or { state } with "damaged" (not a
 * witness, cut short, altered, or written for another seed) or "newer" (a genuine witness of a
 * format this version does not know). The tag is checked first. Never throws.
 */
export function decodeWitness(seed, bytes) {
  const tagAt = bytes instanceof Uint8Array ? bytes.length - TAG : -1;
  if (tagAt < MAGIC_AND_FORMAT || bytes.length > WITNESS_MAX_BYTES) return { state: 'damaged' };
  const body = bytes.subarray(0, tagAt);
  if (!sameOctets(tagOf(seed, body), bytes.subarray(tagAt))) return { state: 'damaged' };
  if (!sameOctets(body.subarray(0, 8), MAGIC)) return { state: 'damaged' };
  const format = body[8];
  // A later format may be laid out otherwise: nothing after its number is read.
  if (format > WITNESS_FORMAT) return { state: 'newer' };
  const countAt = COUNT_AT[format];
  if (countAt === undefined || body.length < countAt + 2) return { state: 'damaged' };
  const view = new DataView(body.buffer, body.byteOffset, body.byteLength);
  const count = view.getUint16(countAt);
  const head = headOf(format);
  const counter = view.getBigUint64(25);
  if (body.length !== head + ENTRY * count || counter > BigInt(Number.MAX_SAFE_INTEGER)) {
    return { state: 'damaged' };
  }
  const tpm = format >= 2 ? view.getBigUint64(33) : 0n;
  const trees = {};
  for (let i = 0; i < count; i += 1) {
    const at = head + ENTRY * i;
    const leaf = view.getUint16(at + 32);
    if (leaf >= LEAVES) return { state: 'damaged' };
    trees[toHex(body.subarray(at, at + 32))] = {
      leaf,
      digest: toHex(body.subarray(at + 34, at + 34 + 32)),
    };
  }
  return { state: 'ok', record: { counter: Number(counter), tpm, trees } };
}

/** What the host compares before it replaces a witness: the Keccak-256 of its octets, in hex. */
export function witnessExpectation(bytes) {
  return hexOf(keccak(bytes));
}

/**
 * Two records as one: the higher counters, and per tree the higher key; on a tie `a`'s entry
 * stays (a digest already on record is never replaced by another one for the same key).
 */
export function mergeWitness(a, b) {
  const trees = { ...(a?.trees ?? {}) };
  for (const [root, entry] of Object.entries(b?.trees ?? {})) {
    if (!trees[root] || entry.leaf > trees[root].leaf) trees[root] = entry;
  }
  const tpmA = a?.tpm ?? 0n;
  const tpmB = b?.tpm ?? 0n;
  return {
    counter: Math.max(a?.counter ?? 0, b?.counter ?? 0),
    tpm: tpmA > tpmB ? tpmA : tpmB,
    trees,
  };
}

/** The trees of a vault document as (account record, generation, root) triples. */
function treesOf(doc) {
  return doc.accounts.flatMap((account) =>
    Object.entries(account.trees ?? {}).map(([gen, tree]) => ({
      account,
      generation: Number(gen),
      root: String(tree.root).toLowerCase(),
    })),
  );
}

/** What a vault document knows, as a witness record: its counter and each tree's highest key. */
export function witnessOfVault(doc) {
  const trees = {};
  for (const { account, generation, root } of treesOf(doc)) {
    const ledger = account.ledger;
    const leaf = highestReleased(ledger, generation);
    if (leaf < 0) continue;
    const last = ledger?.gens?.[String(generation)]?.last;
    const row = ledger?.history?.find((r) => r.generation === generation && r.leaf === leaf);
    const digest = (last?.leaf === leaf ? last.digest : row?.digest) ?? UNKNOWN_DIGEST;
    trees[root] = { leaf, digest };
  }
  return { counter: doc.witnessCounter ?? 0, tpm: tpmCountOf(doc), trees };
}

/** The TPM counter's value a vault document last saw, as a BigInt; 0n for none. */
export function tpmCountOf(doc) {
  return doc?.tpm?.count ? BigInt(doc.tpm.count) : 0n;
}

/**
 * A vault document brought up to a witness record: every tree whose highest released key is below
 * the witness's is lifted to it (the keys between are passed over), and the counter follows.
 * Gives { doc, older, passed }: `doc` the very same document when nothing changed, `older` true
 * when the vault is behind the witness (a lower counter, or a tree lifted), `passed` the number of
 * keys passed over in all.
 */
export function liftVault(doc, record) {
  if (!record) return { doc, older: false, passed: 0 };
  let passed = 0;
  let changed = false;
  const accounts = doc.accounts.map((account) => {
    let ledger = account.ledger;
    for (const [gen, tree] of Object.entries(account.trees ?? {})) {
      const seen = record.trees[String(tree.root).toLowerCase()];
      if (!seen) continue;
      const generation = Number(gen);
      const lifted = liftTo(ledger, generation, seen.leaf);
      if (lifted === ledger) continue;
      passed += Math.max(0, seen.leaf + 1 - frontier(ledger, generation));
      ledger = lifted;
    }
    if (ledger === account.ledger) return account;
    changed = true;
    return { ...account, ledger };
  });
  // The TPM's count is not taken from the witness: the vault judges itself against the TPM.
  const counter = doc.witnessCounter ?? 0;
  const older = changed || counter < record.counter;
  if (!older) return { doc, older, passed };
  return {
    doc: { ...doc, accounts, witnessCounter: Math.max(counter, record.counter) },
    older,
    passed,
  };
}
