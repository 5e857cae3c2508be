// The signing transaction and the forms a signed result leaves in. Its order is the rule of the
// whole program: plan again against the current ledger, burn the leaf by writing the ledger to
// disk, and only then derive the one-time key, sign, and verify before anything is released. A
// failure or a crash after the burn loses that one key; a key can never sign twice.
//
// One signature in flight per tree: while the chain has not seen the last key released in a tree
// (a request's next key is not above it, or its nonce is the one signed last), a new signing needs
// the user's word that the last signature is lost; the same request again gets the same
// signature back ("Show it again"), never a second key.
//
// The saves of one signing, in this order, each finished before the next begins:
//   0. where the vault counts its burns on the TPM: the TPM's counter advanced; a count this copy
//      did not expect means another copy burned meanwhile, and nothing is signed;
//   1. the vault: the key burned, the counters raised, the request kept as the tree's last signing;
//   2. the rollback witness: the key claimed for this digest, with a swap that fails when another
//      copy wrote the witness since it was read (that copy's word is then taken, and the swap
//      tried again, or the key given up when that copy took it);
//   3. the signature is made and verified, then kept in the vault beside the request;
//   4. only then is it released.
// Why the vault first: the burn is the one save that must never be missing. Were the witness
// written first and the vault save failed (a full disk), the witness would claim a key the vault
// never burned, and the next unlock would raise the older-copy alarm over a failed save; a user
// who learns to dismiss that alarm is not protected by it. The vault first, a crash between 1 and
// 2 leaves a vault ahead of its witness, which is harmless: nothing was released, and the next
// signing or "Show it again" claims the key in the witness before any signature leaves. And step
// 3 keeps the signature before it leaves, so a signature that was released is always on disk:
// one that is not was never released, and making it again for the same digest is safe.

import {
  actionDigest,
  describeAction,
  fromJson,
  packSigned,
  signRequest,
  toFrames,
  toHex,
  toJson,
  utf8,
  verifySigned,
  wipe,
} from './vendor/tavu-sdk.js';
import {
  chainIsAhead,
  lostLimit,
  emptyLedger,
  findAccount,
  genOf,
  noteReported,
  noteSeenNext,
  otherCopy,
  PASS_OVER_KEYS,
  planSigning,
  recordSigned,
  refuse,
  releasedSinceChain,
  tpmFailed,
  tpmMoved,
  unshown,
  updateLast,
  withLast,
  witnessStops,
} from './rules.js';
import { liftVault, mergeWitness, tpmCountOf, witnessOfVault } from './witness.js';
import { counted, judgeTpm, passOverFor } from './tpm.js';
import {
  accountByIndex,
  accounts,
  activeNetwork,
  addressOf,
  advanceTpm,
  currentTime,
  mutate,
  passOverAll,
  readTpm,
  readWitness,
  requireUnlocked,
  session,
  treeFor,
  withLedgerOf,
  withTpmCount,
  writeWitness,
} from './state.js';
import { messageOf } from './message.js';

const NOT_RELEASED = 'The signature did not verify against the tree. It was not released.';
const CHANGED = 'the witness changed since it was read';
// Swaps of the witness tried before a signing gives up on another copy that keeps writing it.
const WITNESS_TRIES = 5;

/** The plan for a request (and an action when it carries none) against the session's accounts. */
export function plan(request, action) {
  return planSigning({
    accounts: accounts(),
    request,
    action,
    addressOf,
    now: currentTime(),
    network: activeNetwork(),
  });
}

/** The action digest, as hexadecimal text, of the request carrying `action`, for that leaf. */
export function previewDigest(request, action, leaf) {
  return toHex(actionDigest({ ...request, action }, leaf));
}

/** What the history keeps of an action, by kind; null for kinds that need nothing later. */
export function detailOf(action) {
  switch (action?.kind) {
    case 'grant':
      return {
        agent: action.agent,
        token: action.token,
        dailyCap: BigInt(action.dailyCap).toString(),
        endTime: Number(action.endTime),
        payees: [...action.payees],
      };
    case 'revoke':
      return { agent: action.agent, token: action.token };
    case 'guardians':
      return { guardians: [...action.guardians] };
    case 'rotate':
      return { newRoot: action.newRoot, newPubSeed: action.newPubSeed };
    default:
      return null;
  }
}

// The refusal that stops a signing before anything is written, when the witness is in a state
// this version must not overwrite or cannot read.
function witnessRefusal(seen) {
  if (seen.state === 'newer') {
    return witnessStops(
      'The rollback witness on this computer was written by a newer version of Quorvel. This version does not overwrite it, so it does not sign: use the newer version.',
    );
  }
  if (seen.state === 'unreadable') {
    const why = seen.reason ? ` (${seen.reason})` : '';
    return witnessStops(
      `The rollback witness cannot be read${why}, so this computer cannot tell whether an older copy of this vault signed. It does not sign until that is mended. Settings says what to do.`,
    );
  }
  return null;
}

const rootOf = (account, generation) =>
  String(account.trees[String(generation)].root).toLowerCase();

/**
 * Claims `leaf` of the tree for `digest` in the witness, starting from `seen` (a reading of it).
 * Resolves to true once the witness says so; to false when it says another digest holds that key,
 * or a higher one (another copy took the tree on meanwhile). Rejects with the host's text when
 * the witness cannot be written, and with the refusal sentence when it turned unwritable.
 */
async function claimInWitness(seen, { account, generation, leaf }, digest) {
  const root = rootOf(account, generation);
  let reading = seen;
  for (let tries = 1; ; tries += 1) {
    requireUnlocked();
    const stop = witnessRefusal(reading);
    if (stop) throw new Error(stop.message);
    const held = reading.record?.trees[root];
    if (held && (held.leaf > leaf || (held.leaf === leaf && held.digest !== digest))) return false;
    if (held?.leaf === leaf) return true;
    const record = mergeWitness(reading.record, witnessOfVault(session.vault));
    try {
      await writeWitness(reading, record);
      return true;
    } catch (failure) {
      if (!messageOf(failure).endsWith(CHANGED) || tries >= WITNESS_TRIES) throw failure;
    }
    reading = await readWitness();
  }
}

/**
 * True when the plan's signing in flight is this very request: its digest at the key of the
 * stored last signing is the one that key signed.
 */
export function sameAsInFlight(planned, request, action) {
  const last = planned.inFlight?.last;
  if (!last) return false;
  return previewDigest(request, request.action ?? action, last.leaf) === last.digest;
}

// A plan that would sign over a signature the chain has not seen passes only with the user's
// word that it is lost; the same request again never gets a second key. A tree with
// PASS_OVER_KEYS keys out that the chain has not seen takes no further one: an older copy of this
// vault, or a restore, passes over that many keys and no more.
function passInFlight(planned, request, action, replaceLost) {
  if (!planned.inFlight) return;
  if (sameAsInFlight(planned, request, action)) throw refuse('ALREADY_SIGNED');
  if (!replaceLost) throw refuse('IN_FLIGHT');
  const stop = lostRefusal(planned, request);
  if (stop) throw stop;
}

/**
 * The refusal a new key over the tree's signature in flight meets once PASS_OVER_KEYS keys of the
 * tree are out that the chain has not seen; null before.
 */
export function lostRefusal(planned, request) {
  const out = releasedSinceChain(planned.account.ledger, planned.generation, request.nextLeaf);
  return out.length >= PASS_OVER_KEYS ? lostLimit(out) : null;
}

// The document with what the witness knows that it does not (another copy's burns) taken in.
async function takeWitness(record) {
  // The vault may have locked while the witness was read.
  requireUnlocked();
  if (!record || !liftVault(session.vault, record).older) return;
  await mutate((doc) => liftVault(doc, record).doc);
}

/**
 * Brings the open vault up to what this computer knows before a request is reviewed: the witness
 * read, and another copy's burns taken in, so that the review shows the key the hold will use.
 * Raises the refusal the hold would meet when the witness stops signing.
 */
export async function prepareReview() {
  const seen = await readWitness();
  const stop = witnessRefusal(seen);
  if (stop) throw stop;
  await takeWitness(seen.record);
  // The TPM counted burns this copy does not know, or no longer counts for it: the keys that
  // costs are passed over now, and the review shows them.
  const judged = judgeTpm(session.vault, await readTpm());
  requireUnlocked();
  if (judged.older) {
    await mutate((doc) =>
      passOverEverywhere(doc, judged.passOver, judged.count ?? 0n, judged.adds),
    );
  }
}

// The document with `count` keys to pass over in every tree (with `adds`, that many more) and the
// TPM's count kept as `value` (0n: no counter any more).
const passOverEverywhere = (doc, count, value, adds = false) =>
  withTpmCount(passOverAll(doc, count, 'tpm', adds), value);

// Keeps the TPM's count in the vault without a burn; a failed save is left to the next unlock,
// which passes over keys for it.
function keepTpmCount(value) {
  return mutate((doc) => withTpmCount(doc, value)).catch(() => {});
}

/**
 * Advances the TPM's counter before a burn. Resolves to the value to keep with the burn (null when
 * this vault goes without a TPM). A count that another copy moved on, or a TPM that no longer
 * counts for a vault that counted on it, marks every tree to pass over keys and raises the
 * refusal that sends the user back to a review.
 */
async function countBurn() {
  const known = tpmCountOf(session.vault);
  const answer = await advanceTpm();
  if (!counted(answer)) {
    if (known === 0n) return null;
    await mutate((doc) => passOverEverywhere(doc, PASS_OVER_KEYS, 0n));
    throw tpmFailed(answer.reason || answer.state);
  }
  if (answer.value === known + 1n) return answer.value;
  // A vault that had no counter when it opened cannot tell its own first count from another
  // copy's: it passes over keys as for one burn it did not make.
  const missed = answer.value > known && known > 0n ? answer.value - known - 1n : 1n;
  await mutate((doc) => passOverEverywhere(doc, passOverFor(missed), answer.value, true));
  throw tpmMoved(missed);
}

/**
 * Signs a request: plans, burns the leaf on disk, claims it in the rollback witness, signs with
 * the session's seed, verifies, keeps the signature in the vault and releases it. Resolves to
 * { signed, plan, described, digest }. `onChain(index, digit)` follows the 67 chains. With
 * `replaceLost` the user has said that the tree's last signature, which the chain has not seen,
 * is lost: only then does such a request get a new key.
 */
export async function signNow(request, action, onChain, { replaceLost = false } = {}) {
  // Refuse early, before anything is written, for whatever changed since the review.
  let planned = plan(request, action);
  passInFlight(planned, request, action, replaceLost);
  const toSign = { ...request, action: request.action ?? action };
  // A digest the contract could not reproduce fails here, and no leaf is burned for it.
  previewDigest(request, toSign.action, planned.leaf);

  const seen = await readWitness();
  const stop = witnessRefusal(seen);
  if (stop) throw stop;
  // Another copy of this vault burned keys this one does not know: they count as used here from
  // now on, and when that changes this signing, the user hears of it before anything is signed.
  await takeWitness(seen.record);
  const held = seen.record?.trees[rootOf(planned.account, planned.generation)];
  if (held && held.leaf >= planned.leaf) throw otherCopy(held.leaf);
  const tpmCount = await countBurn();

  let digest;
  let described;
  try {
    await mutate((doc) => {
      // Planned again on the very document the burn goes into: the session runs one change at a time,
      // so a second signing in flight sees this leaf as used and takes the next one.
      planned = planSigning({
        accounts: doc.accounts,
        request,
        action,
        addressOf,
        now: currentTime(),
      });
      passInFlight(planned, request, action, replaceLost);
      digest = previewDigest(request, toSign.action, planned.leaf);
      described = describeAction(toSign.action);
      const index = planned.account.index;
      const generation = planned.generation;
      const now = currentTime();
      return {
        ...doc,
        ...(tpmCount !== null ? { tpm: { count: String(tpmCount) } } : {}),
        witnessCounter: Math.max(doc.witnessCounter ?? 0, seen.record?.counter ?? 0) + 1,
        accounts: doc.accounts.map((a) => {
          if (a.index !== index) return a;
          let ledger = noteSeenNext(a.ledger ?? emptyLedger(), generation, request.nextLeaf);
          ledger = recordSigned(ledger, {
            generation,
            leaf: planned.leaf,
            nonce: request.nonce,
            nextLeaf: request.nextLeaf,
            title: described.title,
            kind: toSign.action.kind,
            digest,
            now,
            detail: detailOf(toSign.action),
          });
          ledger = withLast(ledger, generation, {
            at: now,
            nonce: request.nonce,
            leaf: planned.leaf,
            title: described.title,
            kind: toSign.action.kind,
            digest,
            request: toJson(toSign),
            sig: null,
            path: null,
            handedOut: false,
          });
          return { ...a, generation: Math.max(a.generation, generation), ledger };
        }),
      };
    });
  } catch (failure) {
    // The TPM counted this attempt: the vault keeps up with it, or its next burn would look like
    // another copy's.
    if (tpmCount !== null) await keepTpmCount(tpmCount);
    throw failure;
  }

  // The leaf is burned on disk from here on; every failure below only loses it.
  requireUnlocked();
  if (!(await claimInWitness(seen, planned, digest))) {
    await giveUp(planned.account.index, planned.generation, { leaf: planned.leaf, digest });
    throw new Error(
      `Another copy of this vault signed with key #${planned.leaf} of this tree at the same moment. No signature was released here, and this copy will not use that key again.`,
    );
  }
  const account = accountByIndex(planned.account.index) ?? planned.account;
  const signed = makeSignature(account, planned.generation, toSign, planned.leaf, onChain);
  await keepSignature(account.index, planned.generation, signed);
  return { signed, plan: planned, described, digest };
}

// Derives the key, signs and verifies; nothing leaves here that does not reach the tree root.
function makeSignature(account, generation, request, leaf, onChain) {
  requireUnlocked();
  const tree = treeFor(account, generation);
  const seed = session.seed.slice();
  let signed;
  try {
    signed = signRequest(
      seed,
      { account: account.index, generation },
      tree,
      request,
      leaf,
      onChain,
    );
  } finally {
    wipe(seed);
  }
  if (!verifySigned(signed, tree.pubSeed)) throw new Error(NOT_RELEASED);
  return signed;
}

// Marks the tree's last signing as given up: another copy holds its key for another digest, so
// it is neither offered again nor shown again. Only a word for the screens: a failed save leaves
// the key as burned as it was.
async function giveUp(index, generation, signing) {
  await mutate((doc) =>
    withLedgerOf(doc, index, (ledger) =>
      updateLast(ledger, generation, signing, { givenUp: true }),
    ),
  ).catch(() => {});
}

// Keeps a signature beside its request in the tree's last signing, before it is released.
function keepSignature(index, generation, signed) {
  return mutate((doc) =>
    withLedgerOf(doc, index, (ledger) =>
      updateLast(ledger, generation, signed, { sig: signed.sig, path: signed.path }),
    ),
  );
}

/**
 * The tree's last signing as a sign result { signed, plan, described, digest }, to hand out again:
 * the kept signature, or, when it was never kept, the same key's signature over the same digest
 * made once more (which gives the very same octets), after the witness confirmed that no other
 * copy holds that key for another digest. Fails with a sentence when there is nothing to show or
 * when another copy signed with the tree since; refuses as a signing does when the witness stops
 * it. `onChain` follows the chains when the signature is made.
 */
export async function showAgain(accountIndex, generation, onChain) {
  const account = accountByIndex(accountIndex);
  const last = genOf(account?.ledger, generation).last;
  if (!last) throw new Error('There is no signature of this tree to show again.');
  const request = fromJson(last.request);
  const result = (signed) => ({
    signed,
    plan: { account, generation, leaf: last.leaf },
    described: describeAction(request.action),
    digest: last.digest,
  });
  if (last.sig && last.path) {
    return result({
      v: 1,
      request,
      leaf: last.leaf,
      digest: last.digest,
      sig: last.sig,
      path: last.path,
    });
  }
  const seen = await readWitness();
  const stop = witnessRefusal(seen);
  if (stop) throw stop;
  requireUnlocked();
  const planned = { account, generation, leaf: last.leaf };
  if (!(await claimInWitness(seen, planned, last.digest))) {
    await giveUp(accountIndex, generation, last);
    throw new Error(
      `The signature of key #${last.leaf} cannot be made again here: another copy of this vault has signed with this tree since. Bring a new request.`,
    );
  }
  const signed = makeSignature(account, generation, request, last.leaf, onChain);
  if (signed.digest !== last.digest) throw new Error(NOT_RELEASED);
  await keepSignature(accountIndex, generation, signed);
  return result(signed);
}

/** Records that a sign result was handed out (shown as QR codes, or saved); once is enough. */
export async function markHandedOut({ signed, plan: planned }) {
  const last = genOf(accountByIndex(planned.account.index)?.ledger, planned.generation).last;
  if (!last || last.handedOut || last.leaf !== signed.leaf || last.digest !== signed.digest) return;
  await mutate((doc) =>
    withLedgerOf(doc, planned.account.index, (ledger) =>
      updateLast(ledger, planned.generation, signed, { handedOut: true }),
    ),
  );
}

/**
 * The signings that were made (or whose key was burned) and never handed out, newest first:
 * { account, generation, last } each.
 */
export function unshownSignings() {
  return accounts()
    .flatMap((account) =>
      unshown(account.ledger).map((generation) => ({
        account,
        generation,
        last: genOf(account.ledger, generation).last,
      })),
    )
    .sort((a, b) => b.last.at - a.last.at);
}

/**
 * Remembers the chain's next leaf from a request that was read, whatever becomes of it (signed,
 * refused, abandoned), when it names an account and tree of this vault. Returns `chainAhead`
 * (the chain reports keys used that this computer never burned or saw: another copy of the seed
 * may be signing), judged before this report is recorded, and `saved`, the promise of the write.
 * What is remembered only feeds that warning: a claim that was read and never signed does not
 * move the keys this computer may use (a request claiming the tree is used up would otherwise
 * lock it for every honest request after it).
 */
export function noteRead(request) {
  const found = findAccount(accounts(), request, addressOf);
  if (!found || found.generation === null) return { chainAhead: false, saved: Promise.resolve() };
  const { account, generation } = found;
  // A report the ledger already holds would only rewrite the same vault.
  const news = noteReported(account.ledger, generation, request.nextLeaf) !== account.ledger;
  return {
    chainAhead: chainIsAhead(account.ledger, generation, request.nextLeaf),
    saved: news
      ? mutate((doc) =>
          withLedgerOf(doc, account.index, (ledger) =>
            noteReported(ledger, generation, request.nextLeaf),
          ),
        )
      : Promise.resolve(),
  };
}

/** "tavu-signed-{8 digits of the account}-n{nonce}-k{leaf}.json". */
export function signedFileName(signed) {
  const digits = signed.request.account.slice(2, 10).toLowerCase();
  return `tavu-signed-${digits}-n${signed.request.nonce}-k${signed.leaf}.json`;
}

/** The hand-out file: the UTF-8 of the signed result's JSON text. */
export function signedFileBytes(signed) {
  return utf8(toJson(signed));
}

/** The hand-out QR frames of the signed result's packed payload. */
export function signedFrames(signed) {
  return toFrames(packSigned(signed));
}
