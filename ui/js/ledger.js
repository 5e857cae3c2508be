// The ledger: what this computer remembers of the one-time keys it burned, per account and tree, and
// the choice of the next key. Every operation is pure and returns a new ledger that shares the
// unchanged parts; the session stores what comes back. Records only ever grow (`used`, `maxLeaf`,
// `seenNext`, `maxNonce` never move back), which is what keeps a burned key from being offered again.
//
// Beside the members every generation record has, a record may hold:
//   `reported`   the highest next key a request only read has claimed. It feeds the warning that
//                another copy of the seed may be signing, and nothing else: a claim that was never
//                signed must not move the keys this computer may use.
//   `witnessed`  the highest key the rollback witness says this seed released in the tree, when a
//                newer copy of this vault signed with keys this one does not hold.
//   `skip`       keys to pass over at the next signing, and `skipWhy` why: "backup" (a vault opened
//                from its backup), "older" (an older copy: its witness missing or damaged),
//                "restore" (a tree restored from the words) or "tpm" (the TPM counter moved on
//                without this copy, or is gone).
//   `last`       the last signing in the tree: what was signed, with which key, and once made its
//                signature, so that a request the chain has not caught up with can be answered
//                with the same signature instead of a second key; `givenUp` once another copy of
//                the vault is known to hold that key for a digest of its own.
import { chainUsedUp, refuse } from './refusal.js';

/** Leaves, and so one-time keys, in one tree. */
export const LEAVES = 1024;
/** The last leaf, kept for the rotate that moves the account to a fresh tree. */
export const RESERVED_LEAF = 1023;
/** At or below this many keys left, warn. */
export const WARN_KEYS = 100;
/** At or below this many keys left, warn hard. */
export const HARD_WARN_KEYS = 20;
/**
 * Keys an older copy of a vault, or a tree restored from the words, passes over at its next
 * signing, counted from the highest of what it knows and what the request says the chain's next
 * key is. A newer copy may have released keys the chain has not seen yet: the one signature in
 * flight, and one more each time its user typed LOST; it types LOST at most PASS_OVER_KEYS - 1
 * times in a row (see `releasedSinceChain`), so its unseen keys lie within that many keys from the
 * chain's next key, and passing over that many misses them all.
 */
export const PASS_OVER_KEYS = 4;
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

/**
 * The highest key this seed is known to have released in the tree: burned here, or told by the
 * rollback witness; -1 when none.
 */
export function highestReleased(ledger, generation) {
  const g = genOf(ledger, generation);
  return Math.max(g.maxLeaf, g.witnessed ?? -1);
}

// The lowest key this computer's own record allows, before the request's claim.
function floorOf(g) {
  return Math.max(g.maxLeaf + 1, g.seenNext, (g.witnessed ?? -1) + 1, 0);
}

/** The first leaf of the tree nobody is known to have used. */
export function frontier(ledger, generation) {
  return floorOf(genOf(ledger, generation));
}

/** The key the tree's next signing takes when the chain has seen every key: the frontier and
 * the keys it passes over after it. */
export function nextKeyOf(ledger, generation) {
  const g = genOf(ledger, generation);
  return firstFree(g, floorOf(g));
}

/** Keys left in that tree, 0 or more, counting those the next signing passes over as gone. */
export function keysLeft(ledger, generation) {
  return Math.max(0, LEAVES - nextKeyOf(ledger, generation));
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

// The first leaf from `start` on that is not used, after passing over `skip` free ones.
function firstFree(g, start) {
  const used = new Set(g.used);
  let leaf = start;
  while (used.has(leaf)) leaf += 1;
  for (let passed = 0; passed < (g.skip ?? 0); passed += 1) {
    leaf += 1;
    while (used.has(leaf)) leaf += 1;
  }
  return leaf;
}

/**
 * The keys the next signing passes over for a request reporting `nextLeaf`: { from, to, why }
 * (inclusive, only free keys between them count), or null when it passes over none.
 */
export function passedOver(nextLeaf, ledger, generation) {
  const g = genOf(ledger, generation);
  if (!(g.skip > 0)) return null;
  const first = firstFree({ ...g, skip: 0 }, Math.max(isInt(nextLeaf) ? nextLeaf : 0, floorOf(g)));
  const leaf = firstFree(g, first);
  return { from: first, to: leaf - 1, why: g.skipWhy ?? 'backup' };
}

/**
 * The keys of the tree this seed is known to have released at or above the chain's next key as a
 * request reports it, ascending: signatures the chain has not seen, or has not seen yet.
 */
export function releasedSinceChain(ledger, generation, nextLeaf) {
  const g = genOf(ledger, generation);
  const from = isInt(nextLeaf) ? nextLeaf : 0;
  const keys = new Set(g.used.filter((leaf) => leaf >= from));
  if ((g.witnessed ?? -1) >= from) keys.add(g.witnessed);
  return [...keys].sort((a, b) => a - b);
}

/**
 * The leaf to burn for a request reporting `nextLeaf`; raises the Refusal "KEYS_RESERVED" or
 * "TREE_EXHAUSTED" when none is allowed, or "CHAIN_USED_UP" when only the request's claim leaves
 * none. Never below the chain's report (the request's or the highest one a signing remembered),
 * never at or below the highest leaf used here or known released, never a used leaf; and when
 * the tree has keys to pass over (`skip`), that many free leaves after the one it would give.
 */
export function allocateLeaf(nextLeaf, ledger, generation, rotate) {
  const g = genOf(ledger, generation);
  // seenNext takes part: a tree restored with keys already spent elsewhere, or a request replayed
  // with an older nextLeaf, must not hand out a leaf the chain has already seen used.
  const floor = floorOf(g);
  const leaf = firstFree(g, Math.max(isInt(nextLeaf) ? nextLeaf : 0, floor));
  const highest = rotate ? RESERVED_LEAF : RESERVED_LEAF - 1;
  if (leaf <= highest) return leaf;
  // The claim of one request decides nothing for later ones: when this computer's own record
  // still has a key for this action, the refusal says the chain's report is what stops it.
  if (isInt(nextLeaf) && firstFree(g, floor) <= highest) throw chainUsedUp(nextLeaf);
  throw refuse(rotate ? 'TREE_EXHAUSTED' : 'KEYS_RESERVED');
}

/**
 * The ledger after signing: the leaf joins `used`, the maxima rise, and a history row goes in front
 * (at most HISTORY_LIMIT rows are kept). A key the tree had to pass over lies below the new
 * `maxLeaf` from now on, so the pass is done. The record's other members stay.
 */
export function recordSigned(
  ledger,
  { generation, leaf, nonce, nextLeaf, title, kind, digest, now, detail = null },
) {
  const base = ledger ?? emptyLedger();
  const old = genOf(base, generation);
  const used = old.used.includes(leaf) ? old.used : [...old.used, leaf].sort((a, b) => a - b);
  const rec = {
    ...old,
    used,
    maxLeaf: Math.max(old.maxLeaf, leaf),
    seenNext: Math.max(old.seenNext, isInt(nextLeaf) ? nextLeaf : 0),
  };
  delete rec.skip;
  delete rec.skipWhy;
  const row = { at: now, nonce, leaf, generation, kind, title, digest, detail };
  return {
    maxNonce: Math.max(base.maxNonce, nonce),
    gens: { ...base.gens, [String(generation)]: rec },
    history: [row, ...base.history].slice(0, HISTORY_LIMIT),
  };
}

// The ledger with one generation record replaced by `change(old record)`.
function withGen(ledger, generation, change) {
  const base = ledger ?? emptyLedger();
  return {
    ...base,
    gens: { ...base.gens, [String(generation)]: change(genOf(base, generation)) },
  };
}

/**
 * The ledger with the tree's last signing set to `last`: { at, nonce, leaf, title, kind, digest,
 * request (the JSON text of the request signed, its action in it), sig and path (null until the
 * signature exists), handedOut }.
 */
export function withLast(ledger, generation, last) {
  return withGen(ledger, generation, (old) => ({ ...old, last }));
}

/**
 * The ledger with `changes` merged into the tree's last signing, when that signing is the one of
 * `leaf` and `digest`; otherwise the very same ledger.
 */
export function updateLast(ledger, generation, { leaf, digest }, changes) {
  const last = genOf(ledger, generation).last;
  if (!last || last.leaf !== leaf || last.digest !== digest) return ledger;
  return withLast(ledger, generation, { ...last, ...changes });
}

/**
 * What a request would sign over: null when the chain has seen every key this seed released in
 * the tree and the nonce moved on. Otherwise { leaf, row, last }: the key whose signature the
 * chain has not seen (the highest released in the tree when the request's next key is not above
 * it, else the key last signed for the request's nonce), the history row of that key when the
 * history still holds it, and the tree's stored last signing when it is that key's.
 */
export function inFlight(ledger, generation, request) {
  const base = ledger ?? emptyLedger();
  const top = highestReleased(base, generation);
  const rowOf = (leaf, gen) =>
    base.history.find((r) => r.leaf === leaf && r.generation === gen) ?? null;
  // A signing whose key another copy holds says nothing about that key's signature.
  const usable = (last, leaf) => (last && last.leaf === leaf && !last.givenUp ? last : null);
  if (top >= 0 && isInt(request?.nextLeaf) && request.nextLeaf <= top) {
    const stored = genOf(base, generation).last;
    const givenUp = stored?.leaf === top && stored.givenUp;
    return {
      leaf: top,
      generation,
      row: givenUp ? null : rowOf(top, generation),
      last: usable(stored, top),
    };
  }
  // The same nonce as the last one signed: the chain has not taken that signing yet either.
  if (base.maxNonce >= 0 && request?.nonce === base.maxNonce) {
    const row = base.history.find((r) => r.nonce === request.nonce);
    if (!row) return null;
    const last = usable(genOf(base, row.generation).last, row.leaf);
    return {
      leaf: row.leaf,
      generation: row.generation,
      row,
      last: last?.digest === row.digest ? last : null,
    };
  }
  return null;
}

/** The trees of a ledger (generation numbers) whose last signing was made and never handed out. */
export function unshown(ledger) {
  return Object.entries(ledger?.gens ?? {})
    .filter(([, g]) => g.last && !g.last.handedOut && !g.last.givenUp)
    .map(([gen]) => Number(gen));
}

/**
 * The ledger with the rollback witness's word that `leaf` was released in the tree; the very
 * same ledger when this one already knows as much.
 */
export function liftTo(ledger, generation, leaf) {
  if (!(isInt(leaf) && leaf > highestReleased(ledger, generation))) return ledger;
  return withGen(ledger, generation, (old) => ({ ...old, witnessed: leaf }));
}

/**
 * True when the chain reports a next leaf beyond every leaf this computer burned, saw reported or
 * knows released for that tree: keys were used that this computer never signed with.
 */
export function chainIsAhead(ledger, generation, nextLeaf) {
  const reported = genOf(ledger, generation).reported ?? 0;
  return isInt(nextLeaf) && nextLeaf > Math.max(frontier(ledger, generation), reported);
}

/** The ledger with the chain's reported next leaf remembered; the very same ledger if not higher. */
export function noteSeenNext(ledger, generation, nextLeaf) {
  const base = ledger ?? emptyLedger();
  const old = genOf(base, generation);
  if (!(nextLeaf > old.seenNext)) return ledger;
  return { ...base, gens: { ...base.gens, [String(generation)]: { ...old, seenNext: nextLeaf } } };
}

/**
 * The ledger with the next key claimed by a request that was read but not signed; the very same
 * ledger when it claims nothing new. Only the warning about another copy reads it.
 */
export function noteReported(ledger, generation, nextLeaf) {
  const old = genOf(ledger, generation);
  if (!(isInt(nextLeaf) && nextLeaf > Math.max(old.reported ?? 0, frontier(ledger, generation)))) {
    return ledger;
  }
  return withGen(ledger, generation, (g) => ({ ...g, reported: nextLeaf }));
}

// The ledger with the record of each of the given trees (generation numbers) replaced by
// `change(old record)`, or left as it was where that gives null.
function withEachGen(ledger, generations, change) {
  const base = ledger ?? emptyLedger();
  const gens = { ...base.gens };
  for (const generation of generations) {
    const next = change(genOf(base, generation));
    if (next) gens[String(generation)] = next;
  }
  return { ...base, gens };
}

/**
 * The ledger with one more key to pass over in each of the given trees (generation numbers). A
 * vault opened from its backup may lack the burn of the last key this computer signed with, whose
 * signature may already have left; the next signing in each of those trees then takes the key
 * after the one the backup would give, at the cost of one unused key per tree signed in. The
 * count adds up: that lost signing may itself have passed over the keys the backup still marks.
 */
export function skipOneMoreIn(ledger, generations) {
  return withEachGen(ledger, generations, (old) => ({
    ...old,
    skip: (old.skip ?? 0) + 1,
    skipWhy: old.skipWhy ?? 'backup',
  }));
}

/**
 * The ledger with at least `count` keys to pass over at the next signing in each of the given
 * trees, for the reason `why` ("older", "restore" or "tpm"). Marking again does not add up: what
 * an older copy may not know is bounded the same however often it is found out, so an unlock that
 * finds the same missing witness twice passes over the same keys.
 */
export function passOverIn(ledger, generations, count, why) {
  return withEachGen(ledger, generations, (old) =>
    (old.skip ?? 0) >= count ? null : { ...old, skip: Math.min(count, LEAVES), skipWhy: why },
  );
}

/**
 * The ledger with `count` more keys to pass over at the next signing in each of the given trees,
 * for the reason `why`, on top of those it already passes over. For burns another copy made that
 * this one did not know: that copy may have shared this one's keys to pass over and signed just
 * after them, so what it may have used starts where they end.
 */
export function passOverMoreIn(ledger, generations, count, why) {
  return withEachGen(ledger, generations, (old) => ({
    ...old,
    skip: Math.min((old.skip ?? 0) + count, LEAVES),
    skipWhy: why,
  }));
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
