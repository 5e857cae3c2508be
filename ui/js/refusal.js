// Refusal: the error a signer rule raises when a request must not be signed. Screens draw it on the
// refusal screen instead of as a failure, so it is its own kind, with a code the screens can branch
// on, one sentence for the user and what may be offered next.

/** The stale-nonce sentence, shared with the screens that warn about it before planning. */
export const MSG_STALE =
  'This request is older than what this computer already signed. Signing again could reuse a one-time key.';

/** Every refusal code with its sentence and offer; BAD_REQUEST's sentence takes a reason. */
export const REFUSALS = Object.freeze({
  BAD_REQUEST: { message: 'This is not a request this app can read: {reason}.', offer: null },
  UNKNOWN_ACCOUNT: {
    message:
      'No account on this computer belongs to this request. Check that it is for a seed you restored or created here.',
    offer: 'restore',
  },
  ROOT_MISMATCH: {
    message:
      'This account moved to a tree this computer has not built. Rotate here first, or restore the newer tree from your seed.',
    offer: 'restore',
  },
  NO_ACTION: { message: 'This request carries no action yet. Choose what to sign.', offer: null },
  EXPIRED: {
    message: 'This request has expired. Ask the online computer for a new one with `tavu nonce`.',
    offer: null,
  },
  STALE_NONCE: { message: MSG_STALE, offer: null },
  KEYS_RESERVED: {
    message:
      'Only the last key of this tree is left, and it is kept for one thing: moving to a fresh tree. Rotate now.',
    offer: 'rotate',
  },
  TREE_EXHAUSTED: {
    message: 'Every key in this tree is used. Only your guardians can move this account now.',
    offer: null,
  },
  CHAIN_USED_UP: {
    message:
      'The request says the chain has used the keys of this tree up to #{last}, which leaves none for this action, though this computer has keys of it left. If the chain is right, rotate to a fresh tree (or, with no key left at all, ask your guardians); if it is not, the online computer is wrong. Nothing was recorded: an honest request still signs.',
    offer: 'rotate',
  },
  IN_FLIGHT: {
    message:
      'The last signature of this tree has not reached the chain yet. Show it again, or say that it is lost before a new key signs.',
    offer: null,
  },
  ALREADY_SIGNED: {
    message:
      'This very request was signed already, and its signature has not reached the chain yet. Show it again instead.',
    offer: null,
  },
  OTHER_COPY: {
    message:
      'Another copy of this vault signed with key #{leaf} of this tree after this one was opened. Nothing was signed here, and this copy now counts that key as used. Close the other copy, then bring the request again.',
    offer: null,
  },
  NO_WITNESS: { message: '{sentence}', offer: null },
  LOST_LIMIT: {
    message:
      'Keys {keys} of this tree have signed since the chain last moved, and the chain has seen none of them. An older copy of this vault, or a restore from your words, passes over only that many keys, so Quorvel signs no further key of this tree until the chain has seen one: relay the last signature (Show it again), then bring a new request.',
    offer: null,
  },
  TPM_MOVED: {
    message:
      "This computer's TPM counted {count} after this review, so another copy of this vault signed meanwhile on this computer. Nothing was signed here; so that no key signs twice, this copy now passes over the keys that copy may have used. Bring the request again and review it.",
    offer: null,
  },
  TPM_FAILED: {
    message:
      "This vault counts its signatures on this computer's TPM, and the TPM did not count this one ({reason}). Nothing was signed; this copy now passes over keys in every tree and goes on with the rollback witness alone. Bring the request again and review it.",
    offer: null,
  },
  GAS_ABOVE_BLOCK: {
    message:
      'No transaction on {network} can carry this action: relaying its signed gas of {gas} takes up to {need} gas, and a block there holds {block}, so the signature could never be used.',
    offer: null,
  },
  FOREIGN_ROTATE: {
    message:
      'This rotation moves the account to a key tree this computer did not make for it. Only a rotation prepared on Accounts can be signed here.',
    offer: 'rotate',
  },
});

/** A request the signer will not sign: `code`, `message` (one sentence) and `offer` or null. */
export class Refusal extends Error {
  constructor(code, message, offer = null) {
    super(message);
    this.name = 'Refusal';
    this.code = code;
    this.offer = offer;
  }
}

/** The refusal of a code with its own sentence and offer. */
export function refuse(code) {
  const r = REFUSALS[code];
  return new Refusal(code, r.message, r.offer);
}

// The refusal of a code whose sentence takes values.
function filled(code, values) {
  const r = REFUSALS[code];
  const message = r.message.replace(/\{(\w+)\}/g, (_, name) => String(values[name]));
  return new Refusal(code, message, r.offer);
}

/** "CHAIN_USED_UP" for a request that reports `nextLeaf` as the chain's next key. */
export function chainUsedUp(nextLeaf) {
  return filled('CHAIN_USED_UP', { last: nextLeaf - 1 });
}

/** "OTHER_COPY": another copy of the vault released `leaf` of the tree meanwhile. */
export function otherCopy(leaf) {
  return filled('OTHER_COPY', { leaf });
}

/** "LOST_LIMIT": the keys released since the chain last moved, ascending. */
export function lostLimit(keys) {
  return filled('LOST_LIMIT', { keys: keys.map((k) => `#${k}`).join(', ') });
}

/** "TPM_MOVED": the TPM counted `count` burns this copy did not make. */
export function tpmMoved(count) {
  return filled('TPM_MOVED', {
    count: count === 1n ? 'a burn this copy did not make' : `${count} burns this copy did not make`,
  });
}

/** "TPM_FAILED": the TPM that counts this vault's burns did not answer, for `reason`. */
export function tpmFailed(reason) {
  return filled('TPM_FAILED', { reason });
}

/** "NO_WITNESS": the rollback witness is in a state that stops signing, said in `sentence`. */
export function witnessStops(sentence) {
  return filled('NO_WITNESS', { sentence });
}

const EN = new Intl.NumberFormat('en-US');

/**
 * "GAS_ABOVE_BLOCK": the relay of an action signing `signedGas` takes up to `need`, more than a
 * block of the network `name` holds (`blockGas`).
 */
export function gasAboveBlock({ signedGas, need, blockGas }, name) {
  return filled('GAS_ABOVE_BLOCK', {
    network: name,
    gas: EN.format(signedGas),
    need: EN.format(need),
    block: EN.format(blockGas),
  });
}

/** The "BAD_REQUEST" refusal for a reason of the shape check. */
export function badRequest(reason) {
  return new Refusal('BAD_REQUEST', REFUSALS.BAD_REQUEST.message.replace('{reason}', reason));
}

/** The "BAD_REQUEST" refusal with a whole sentence of the intake's own. */
export function unreadable(sentence) {
  return new Refusal('BAD_REQUEST', sentence);
}
