// What Settings says about the rollback witness (the record outside the data folder that tells an
// older copy of the vault from the newest) and about a data folder whose file system may not share
// its lock, in plain words, with what the user can do.

import { h } from '../dom.js';
import { notice } from '../kit.js';

/** Where the host keeps the witnesses. */
export const WITNESS_FOLDER =
  'the folder app.quorvel.signer in ~/.local/state, or in $XDG_STATE_HOME when that is set';

const fileOf = (witness) => (witness.id ? `witness-${witness.id}` : 'the witness file');

/**
 * The witness's state in words: { summary, kind, advice } with `summary` the short value for the
 * list, and `kind` ("info", "warn" or "danger") and `advice` the notice shown below it, or null.
 */
export function witnessWords(witness) {
  const file = fileOf(witness);
  switch (witness.state) {
    case 'ok':
      return {
        summary:
          'Up to date. An older copy of this vault (a backup put back, a copied folder) cannot sign with a key used here.',
        kind: null,
        advice: null,
      };
    case 'missing':
      return {
        summary: 'No record yet.',
        kind: 'info',
        advice:
          'This computer has not signed with this seed yet, or its record was removed. The first signature writes it.',
      };
    case 'damaged':
      return {
        summary: 'Damaged.',
        kind: 'warn',
        advice: `The record ${file} cannot be read as one, so it says nothing about older copies of this vault. The next signature writes a new one from this vault's own record of used keys. It lives in ${WITNESS_FOLDER}.`,
      };
    case 'other-seed':
      return {
        summary: 'Written by another seed.',
        kind: 'danger',
        advice: `The record ${file} belongs to another seed. Quorvel leaves it as it is and does not sign until it is moved away: move it out of ${WITNESS_FOLDER}, if you know where it came from.`,
      };
    case 'newer':
      return {
        summary: 'Written by a newer version.',
        kind: 'danger',
        advice:
          'A newer version of Quorvel wrote this record. This version leaves it as it is and does not sign: use the newer version.',
      };
    case 'unreadable':
      return {
        summary: 'Cannot be read.',
        kind: 'danger',
        advice: `Something other than a record is in the way: ${file}${witness.reason ? `, ${witness.reason},` : ''} in ${WITNESS_FOLDER}. It may be a folder, a link or a file far too large. Quorvel does not sign until it is moved away.`,
      };
    default:
      return { summary: 'Not read yet.', kind: null, advice: null };
  }
}

/** The notice about the witness, when there is something to say beyond the list's value. */
export function witnessNotice(witness) {
  const { kind, advice } = witnessWords(witness);
  return kind ? notice(kind, advice) : null;
}

/**
 * The warning about a data folder on a file system that may not share its lock between copies of
 * the program (an overlay, FUSE, a network share), or null when there is nothing to warn of.
 */
export function lockWarning(sharedLocks, fileSystem) {
  if (sharedLocks !== false) return null;
  return notice(
    'warn',
    h('strong', { text: 'This folder may not keep a second copy out. ' }),
    `The vault's folder is on ${fileSystem ? `a file system of the kind "${fileSystem}"` : 'a file system'} that may not share its lock with every program that reaches it, so two copies of Quorvel could open this vault at once. Run one copy only, or move the vault to a local disk.`,
  );
}
