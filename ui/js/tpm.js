// The TPM's monotonic counter: where a computer has a TPM 2.0, every burn of a one-time key first
// advances a counter in the TPM that belongs to the seed, and the vault and the rollback witness
// keep the value it reached. Files put back from a backup (the vault and its witness together) or
// a copy of the folders run at the same time cannot move the TPM back: a copy whose value is behind
// the TPM's knows fewer burns than were made, and is an older copy.
//
// The counter's NV index and its authorisation come from the seed through Keccak-256 with texts
// of their own: another seed has another counter, and another user of the computer, who lacks the
// seed, can neither advance it nor read it. The host only relays the TPM's answers.
//
// Pure: the seed comes in as an argument and nothing here is kept.

import { concat, keccak, utf8 } from './vendor/tavu-sdk.js';
import { PASS_OVER_KEYS } from './ledger.js';
import { tpmCountOf } from './witness.js';

const INDEX_DOMAIN = utf8('Quorvel TPM counter index v1');
const AUTH_DOMAIN = utf8('Quorvel TPM counter auth v1');
/** The first NV index of the range the TPM's owner may use; the seed picks one of 2^22 in it. */
const OWNER_INDEX_BASE = 0x01000000;
const INDEX_SPAN = 0x400000;

/** The seed's counter's NV index, in the owner's range 0x01000000 to 0x013fffff. */
export function tpmIndex(seed) {
  const hash = keccak(concat(INDEX_DOMAIN, seed));
  return OWNER_INDEX_BASE + (((hash[0] << 16) | (hash[1] << 8) | hash[2]) % INDEX_SPAN);
}

/** The seed's counter's authorisation value: 32 octets the caller wipes after use. */
export function tpmAuth(seed) {
  return keccak(concat(AUTH_DOMAIN, seed));
}

/**
 * The keys to pass over in each tree for `missed` burns this copy did not make (a BigInt): the
 * signatures in flight an older copy passes over, and one more for each burn it missed.
 */
export function passOverFor(missed) {
  const extra = missed > 1024n ? 1024 : Number(missed);
  return Math.min(1024, PASS_OVER_KEYS + extra);
}

/** True for an answer that names the counter's value. */
export const counted = (answer) => answer?.state === 'ok' && typeof answer.value === 'bigint';

/**
 * What the TPM's answer to a reading means for a vault document that knows `tpmCountOf(doc)`:
 * { older, passOver, adds, count } with `older` true when the vault must pass over `passOver` keys
 * in each tree (`adds`: that many more than it already passes over) (another copy burned keys it does not know, or the counter it was kept with is gone:
 * the TPM was cleared, or this is another computer), and `count` the value to keep from now on
 * (null to keep the document's, 0n when the vault no longer has a counter).
 */
export function judgeTpm(doc, answer) {
  const known = tpmCountOf(doc);
  if (counted(answer)) {
    if (answer.value === known) return { older: false, passOver: 0, count: null };
    if (known > 0n && answer.value > known) {
      // Each count the vault missed may have been a burn in any of its trees, made by a copy that
      // passed over the same keys as this one: the keys passed over grow with them, on top of
      // those this copy already passes over.
      return {
        older: true,
        passOver: passOverFor(answer.value - known),
        adds: true,
        count: answer.value,
        why: 'moved',
      };
    }
    // A counter this vault does not know (another copy made it, or it is another TPM's value).
    return {
      older: true,
      passOver: PASS_OVER_KEYS,
      count: answer.value,
      why: known > 0n ? 'other' : 'unknown',
    };
  }
  // No counter to read: none was ever made for this seed here, or the TPM cannot be reached.
  if (known === 0n) return { older: false, passOver: 0, count: null };
  return { older: true, passOver: PASS_OVER_KEYS, count: 0n, why: 'gone' };
}
