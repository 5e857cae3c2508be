// The signing transaction and the forms a signed result leaves in. Its order is the rule of the
// whole program: plan again against the current ledger, burn the leaf by writing the ledger to
// disk, and only then derive the one-time key, sign, and verify before anything is released. A
// failure or a crash after the burn loses that one key; a key can never sign twice.

import {
  actionDigest,
  describeAction,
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
  emptyLedger,
  findAccount,
  noteSeenNext,
  planSigning,
  recordSigned,
} from './rules.js';
import {
  accountByIndex,
  accounts,
  addressOf,
  currentTime,
  mutate,
  session,
  treeFor,
} from './state.js';

const NOT_RELEASED = 'The signature did not verify against the tree. It was not released.';

/** The plan for a request (and an action when it carries none) against the session's accounts. */
export function plan(request, action) {
  return planSigning({ accounts: accounts(), request, action, addressOf, now: currentTime() });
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

/**
 * Signs a request: plans, burns the leaf on disk, signs with the session's seed and verifies.
 * Resolves to { signed, plan, described, digest }. `onChain(index, digit)` follows the 67 chains.
 */
export async function signNow(request, action, onChain) {
  // Refuse early, before anything is written, for whatever changed since the review.
  let planned = plan(request, action);
  let toSign;
  let digest;
  let described;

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
    toSign = { ...request, action: request.action ?? action };
    // A digest the contract could not reproduce fails here, and no leaf is burned for it.
    digest = previewDigest(request, toSign.action, planned.leaf);
    described = describeAction(toSign.action);
    const index = planned.account.index;
    const generation = planned.generation;
    return {
      ...doc,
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
          now: currentTime(),
          detail: detailOf(toSign.action),
        });
        return { ...a, generation: Math.max(a.generation, generation), ledger };
      }),
    };
  });

  // The leaf is burned on disk from here on; every failure below only loses it.
  if (!session.unlocked) throw new Error('The vault is locked.');
  const account = accountByIndex(planned.account.index) ?? planned.account;
  const tree = treeFor(account, planned.generation);
  const seed = session.seed.slice();
  let signed;
  try {
    signed = signRequest(
      seed,
      { account: account.index, generation: planned.generation },
      tree,
      toSign,
      planned.leaf,
      onChain,
    );
  } finally {
    wipe(seed);
  }
  if (!verifySigned(signed, tree.pubSeed)) throw new Error(NOT_RELEASED);
  return { signed, plan: planned, described, digest };
}

/** Remembers a request's next leaf in an account's ledger without signing. */
export function noteRequest(request, generation, accountIndex) {
  return mutate((doc) => ({
    ...doc,
    accounts: doc.accounts.map((a) =>
      a.index === accountIndex
        ? { ...a, ledger: noteSeenNext(a.ledger ?? emptyLedger(), generation, request.nextLeaf) }
        : a,
    ),
  }));
}

/**
 * Remembers the chain's next leaf from a request that was read, whatever becomes of it (signed,
 * refused, abandoned), when it names an account and tree of this vault. Returns `chainAhead`
 * (the chain reports keys used that this computer never burned or saw: another copy of the seed
 * may be signing), judged before this report is recorded, and `saved`, the promise of the write.
 */
export function noteRead(request) {
  const found = findAccount(accounts(), request, addressOf);
  if (!found || found.generation === null) return { chainAhead: false, saved: Promise.resolve() };
  const { account, generation } = found;
  // A report the ledger already holds would only rewrite the same vault.
  const news = noteSeenNext(account.ledger, generation, request.nextLeaf) !== account.ledger;
  return {
    chainAhead: chainIsAhead(account.ledger, generation, request.nextLeaf),
    saved: news ? noteRequest(request, generation, account.index) : Promise.resolve(),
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
