// What Settings says about the rollback witness (the record outside the data folder that tells an
// older copy of the vault from the newest), about the TPM's counter (which a restored disk cannot
// roll back) and about a data folder whose file system may not share its lock, in plain words,
// with what the user can do.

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
        advice: `The record ${file} cannot be believed: it was changed, cut short, or written for another seed. This vault was treated as an older copy (every tree passes over keys at its next signing), and the record is written afresh from it. It lives in ${WITNESS_FOLDER}.`,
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
 * The TPM counter's state in words: { summary, kind, advice } as `witnessWords` gives them.
 * `reason` is the host's short reason, shown where it helps.
 */
export function tpmWords(tpm) {
  const why = tpm.reason ? ` (${tpm.reason})` : '';
  const alone =
    'The rollback witness alone serves: it catches an older vault, but not the vault and the witness put back together.';
  switch (tpm.state) {
    case 'ok':
      return {
        summary: 'Counting. A vault put back with its witness cannot sign with a key used here.',
        kind: null,
        advice: null,
      };
    case 'undefined':
      return {
        summary: 'Ready. The first signature starts the counter.',
        kind: null,
        advice: null,
      };
    case 'absent':
      return { summary: 'No TPM found on this computer.', kind: 'info', advice: alone };
    case 'no-access':
      return {
        summary: 'Not allowed to use the TPM.',
        kind: 'info',
        advice: `This user may not use the TPM${why}. On Debian, joining the group "tss" gives access to /dev/tpmrm0. ${alone}`,
      };
    case 'foreign':
      return {
        summary: 'Taken by another program.',
        kind: 'warn',
        advice: `The TPM place this seed's counter uses holds something else${why}. Quorvel leaves it as it is. ${alone}`,
      };
    case 'full':
      return {
        summary: 'The TPM has no room left.',
        kind: 'warn',
        advice: `The TPM has no space for another counter${why}. ${alone}`,
      };
    case 'error':
      return {
        summary: 'The TPM did not answer.',
        kind: 'warn',
        advice: `The TPM answered with an error${why}. ${alone}`,
      };
    default:
      return { summary: 'Not asked yet.', kind: null, advice: null };
  }
}

/** The notice about the TPM counter, when there is something to say beyond the list's value. */
export function tpmNotice(tpm) {
  const { kind, advice } = tpmWords(tpm);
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
