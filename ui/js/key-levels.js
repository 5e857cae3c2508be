// What the program says as a tree runs low on keys. The counts are the ledger's (WARN_KEYS,
// HARD_WARN_KEYS, and "out" once the reserved key is all that is left); the words are here, so
// that Accounts, the review and Help warn at the same counts and give the same reason.
//
// Why the user must rotate before only the reserved key is left: key 1023 signs one rotation and
// nothing else, and if that rotation expires before it is relayed, no key of the tree can sign
// again. The hard warning begins 20 keys from the end, which leaves room for a restore or an older
// copy of the vault to pass over its keys and for a rotation or two to expire unrelayed, each
// taking a key, with a key besides the last still free.

import { HARD_WARN_KEYS, WARN_KEYS } from './ledger.js';

/** What a rotation signed with a tree's last key risks when it expires unrelayed. */
const LAST_KEY_RISK =
  'a rotation signed with the last key that expires leaves only the guardians able to move the account';

/** The chip of each level on Accounts: label and class; "ok" shows none. */
export const LEVEL_CHIPS = Object.freeze({
  warn: ['Rotate soon', 'chip-warn'],
  hard: ['Rotate now', 'chip-bad'],
  out: ['Rotate only', 'chip-bad'],
});

/** The note beside the key count on Accounts, for `left` keys left in the tree. */
export function levelNote(left) {
  if (left <= 0) {
    return 'Every key of this tree is used, the last by a rotation. Once that rotation is relayed, the next request moves the account to its new tree; if it expired, only the guardians can move the account.';
  }
  if (left === 1) {
    return 'Only the reserved key is left. It signs one rotation and nothing else: relay that rotation before its deadline, or only the guardians can move the account.';
  }
  if (left <= HARD_WARN_KEYS) {
    return `Rotate now, while a key besides the last is left: ${LAST_KEY_RISK}.`;
  }
  if (left <= WARN_KEYS) return 'Plan a rotation soon, before the tree runs low.';
  return 'One key is kept back for moving to a fresh tree.';
}

/**
 * The review's warning for a signing other than a rotation that leaves `left` keys after it, or
 * null when the tree is far from its end.
 */
export function lowKeysWarning(left) {
  if (left <= HARD_WARN_KEYS) {
    return `Only ${left + 1} keys are left in this tree. Rotate now, while a key besides the last is left: ${LAST_KEY_RISK}.`;
  }
  if (left <= WARN_KEYS) return `${left + 1} keys are left in this tree. Plan a rotation soon.`;
  return null;
}

/**
 * The review's warning on a rotation signed with a tree's last key, valid for `minutes` more: its
 * deadline is the last chance, since no other key of the tree can sign again.
 */
export function lastChance(minutes) {
  return `This rotation uses the tree's last key. Relay it within its ${minutes} minutes: if it expires first, no key of this tree can sign again, and only the guardians can move the account.`;
}

/** Help's sentence on when to rotate. */
export const ROTATE_ADVICE = `Rotate to a fresh tree before the last keys run out: Quorvel warns at ${WARN_KEYS} and at ${HARD_WARN_KEYS} keys left, and the last key signs only a rotation.`;
