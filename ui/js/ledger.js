// The ledger: what this computer remembers of the one-time keys it burned, per account and tree, and
// the choice of the next key. Every operation is pure and returns a new ledger that shares the
// unchanged parts; the session stores what comes back. Records only ever grow (`used`, `maxLeaf`,
// `seenNext`, `maxNonce` never move back), which is what keeps a burned key from being offered again.

import { refuse } from './refusal.js';

/** Leaves, and so one-time keys, in one tree. */
export const LEAVES = 1024;
/** The last leaf, kept for the rotate that moves the account to a fresh tree. */
export const RESERVED_LEAF = 1023;
/** At or below this many keys left, warn. */
export const WARN_KEYS = 100;
/** At or below this many keys left, warn hard. */
export const HARD_WARN_KEYS = 20;
/** History rows kept in a ledger. */
export const HISTORY_LIMIT = 200;

const EN = new Intl.NumberFormat('en-US');

const isInt = (n) => Number.isSafeInteger(n);

/** A fresh empty generation record. */
export function emptyGen() {
  return { used: [], maxLeaf: -1, seenNext: 0 };
}

/** A fresh empty ledger. */
export function emptyLedger() {
  return { maxNonce: -1, gens: {}, history: [] };
}

/** The record of a generation in a ledger; an absent ledger or record reads as empty. */
export function genOf(ledger, generation) {
  return ledger?.gens?.[String(generation)] ?? emptyGen();
}

/** The first leaf of the tree nobody is known to have used. */
export function frontier(ledger, generation) {
  const g = genOf(ledger, generation);
  return Math.max(g.maxLeaf + 1, g.seenNext, 0);
}

/** Keys left in that tree, 0 or more. */
export function keysLeft(ledger, generation) {
  return Math.max(0, LEAVES - frontier(ledger, generation));
}

/** "ok", "warn", "hard" or "out" for a number of keys left. */
export function usageLevel(left) {
  if (left <= 1) return 'out'; // only the reserved leaf remains: only a rotate can sign
  if (left <= HARD_WARN_KEYS) return 'hard';
  if (left <= WARN_KEYS) return 'warn';
  return 'ok';
}

/** "{count} of 1,024 keys left", the count with the en-US thousands separator. */
export function usageText(left) {
  return `${EN.format(left)} of 1,024 keys left`;
}

/**
 * The leaf to burn for a request reporting `nextLeaf`; raises the Refusal "KEYS_RESERVED" or
 * "TREE_EXHAUSTED" when none is allowed. Never below the chain's report (the request's or the
 * highest one remembered), never at or below the highest leaf used here, never a used leaf; and
 * when the tree has keys to pass over (`skip`), that many free leaves after the one it would give.
 */
export function allocateLeaf(nextLeaf, ledger, generation, rotate) {
  const g = genOf(ledger, generation);
  // seenNext takes part: a tree restored with keys already spent elsewhere, or a request replayed
  // with an older nextLeaf, must not hand out a leaf the chain has already seen used.
  let leaf = Math.max(isInt(nextLeaf) ? nextLeaf : 0, g.maxLeaf + 1, g.seenNext, 0);
  const used = new Set(g.used);
  while (used.has(leaf)) leaf += 1;
  for (let passed = 0; passed < (g.skip ?? 0); passed += 1) {
    leaf += 1;
    while (used.has(leaf)) leaf += 1;
  }
  const highest = rotate ? RESERVED_LEAF : RESERVED_LEAF - 1;
  if (leaf > highest) throw refuse(rotate ? 'TREE_EXHAUSTED' : 'KEYS_RESERVED');
  return leaf;
}

/**
 * The ledger after signing: the leaf joins `used`, the maxima rise, and a history row goes in front
 * (at most HISTORY_LIMIT rows are kept). A key the tree had to pass over lies below the new
 * `maxLeaf` from now on, so the pass is done.
 */
export function recordSigned(
  ledger,
  { generation, leaf, nonce, nextLeaf, title, kind, digest, now, detail = null },
) {
  const base = ledger ?? emptyLedger();
  const old = genOf(base, generation);
  const used = old.used.includes(leaf) ? old.used : [...old.used, leaf].sort((a, b) => a - b);
  const rec = {
    used,
    maxLeaf: Math.max(old.maxLeaf, leaf),
    seenNext: Math.max(old.seenNext, isInt(nextLeaf) ? nextLeaf : 0),
  };
  const row = { at: now, nonce, leaf, generation, kind, title, digest, detail };
  return {
    maxNonce: Math.max(base.maxNonce, nonce),
    gens: { ...base.gens, [String(generation)]: rec },
    history: [row, ...base.history].slice(0, HISTORY_LIMIT),
  };
}

/**
 * True when the chain reports a next leaf beyond every leaf this computer burned or saw reported
 * for that tree: keys were used that this computer never signed with.
 */
export function chainIsAhead(ledger, generation, nextLeaf) {
  return isInt(nextLeaf) && nextLeaf > frontier(ledger, generation);
}

/** The ledger with the chain's reported next leaf remembered; the very same ledger if not higher. */
export function noteSeenNext(ledger, generation, nextLeaf) {
  const base = ledger ?? emptyLedger();
  const old = genOf(base, generation);
  if (!(nextLeaf > old.seenNext)) return ledger;
  return { ...base, gens: { ...base.gens, [String(generation)]: { ...old, seenNext: nextLeaf } } };
}

/**
 * The ledger with one more key to pass over in each of the given trees (generation numbers). A
 * vault opened from its backup may lack the burn of the last key this computer signed with, whose
 * signature may already have left; the next signing in each of those trees then takes the key
 * after the one the backup would give, at the cost of one unused key per tree signed in. The
 * count adds up: that lost signing may itself have passed over the keys the backup still marks.
 */
export function skipOneMoreIn(ledger, generations) {
  const base = ledger ?? emptyLedger();
  const gens = { ...base.gens };
  for (const generation of generations) {
    const old = genOf(base, generation);
    gens[String(generation)] = { ...old, skip: (old.skip ?? 0) + 1 };
  }
  return { ...base, gens };
}

/** The history rows of allowances still in force, newest first (none for an absent history). */
export function activeAllowances(history) {
  // A Map keeps a key's first position when its value is replaced, and forgets it on delete:
  // exactly the order the accounts screen lists allowances in.
  const live = new Map();
  const rows = history ?? [];
  for (let i = rows.length - 1; i >= 0; i -= 1) {
    const row = rows[i];
    if ((row.kind !== 'grant' && row.kind !== 'revoke') || !row.detail) continue;
    const key = `${String(row.detail.agent).toLowerCase()}:${String(row.detail.token).toLowerCase()}`;
    if (row.kind === 'revoke') live.delete(key);
    else live.set(key, row);
  }
  return [...live.values()].reverse();
}

/** The newest history row of a kind, or undefined. */
export function lastOfKind(history, kind) {
  return (history ?? []).find((row) => row.kind === kind);
}
