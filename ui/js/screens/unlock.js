// Unlock: the password form of a locked vault, and the way out through the 24 words when the
// password is lost.

import { fmtLocal, h, modal, toast } from '../dom.js';
import { btn, em, field, hiddenUsername, input, notice } from '../kit.js';
import { session, unlock, wipe } from '../state.js';
import { gateShell } from './gate-shell.js';
import { messageOf } from '../message.js';

function forgotDialog(ctx) {
  let dlg = null;
  const body = h(
    'div',
    { class: 'dialog-body' },
    notice('warn', [
      h('strong', { text: 'There is no password reset.' }),
      ' The vault cannot be opened without the password. Your 24 words can rebuild every key.',
    ]),
    h('p', {
      text: 'Restoring replaces this vault. The record of which keys this computer signed with is lost, so the app will follow the next-key number in each new request instead.',
    }),
    h(
      'div',
      { class: 'modal-actions' },
      btn({ label: 'Cancel', variant: 'ghost', onClick: () => dlg.close() }),
      btn({
        label: 'Erase vault and restore',
        variant: 'danger',
        id: 'wipe-restore',
        onClick: async () => {
          dlg.close();
          // A failing wipe is left to the page's unhandled-failure toast; the unlock form stays.
          await wipe();
          toast('Vault erased', 'info');
          ctx.go('restore');
        },
      }),
    ),
  );
  dlg = modal('Restore from your words', body);
}

/** What the user is told when the vault was opened from its backup file. */
export function backupOpenedText(time) {
  return `The vault file was damaged. Quorvel opened the backup from ${fmtLocal(time)}. The last key used after that may show as unused; Quorvel will skip it.`;
}

// Where the host keeps the witnesses, for the sentences that name one.
const WITNESS_PLACE = '~/.local/state/app.quorvel.signer (or $XDG_STATE_HOME/app.quorvel.signer)';

/**
 * What the user is told when the vault opened is an older copy: `cause` says how it was found out
 * ("behind", "missing", "damaged", "tpm" or "tpm-gone"), `passed` the keys passed over, `witness`
 * the witness file's name.
 */
export function olderCopyText({ passed, cause, witness }) {
  const keys = passed === 1 ? 'one key' : `${passed > 0 ? passed : 'no'} keys`;
  switch (cause) {
    case 'missing':
      return `The rollback witness of this vault, ${witness} in ${WITNESS_PLACE}, is missing, though this vault has signed before. This vault may be an older copy (a backup put back, a copied folder) and a newer one may have signed since: so that no key signs twice, each of its trees passes over ${keys} at its next signing. The witness has been written afresh.`;
    case 'damaged':
      return `The rollback witness of this vault, ${witness} in ${WITNESS_PLACE}, is damaged and cannot be believed. This vault may be an older copy (a backup put back, a copied folder) and a newer one may have signed since: so that no key signs twice, each of its trees passes over ${keys} at its next signing. The witness has been written afresh.`;
    case 'tpm':
      return `This computer's TPM has counted signatures of this seed that this vault does not know: it is an older copy (a backup put back with its witness, or a copy of the folders). So that no key signs twice, each of its trees passes over ${keys} at its next signing.`;
    case 'tpm-gone':
      return `The TPM counter this vault counted its signatures on is gone: the TPM was cleared, or this is another computer. So that no key signs twice, each of its trees passes over ${keys} at its next signing.`;
    default:
      return `This vault is older than the one this computer last saved. Another copy signed after this one was made (a snapshot put back, the backup copied over the vault file, or a copy of the folder open at the same time); so that no key signs twice, this vault now starts after every key that copy used, with ${passed > 0 ? passed : 'none'} of its keys passed over.`;
  }
}

// What an unlock found that the user must hear of: the backup it opened (when it asked for it;
// the host tells of its own fallback itself) and an older copy lifted to the witness.
function openedDialog({ backupTime, asked, olderCopy }) {
  let dlg = null;
  const body = h(
    'div',
    { class: 'dialog-body' },
    asked ? notice('warn', backupOpenedText(backupTime)) : null,
    olderCopy ? notice('danger', olderCopyText(olderCopy)) : null,
    h(
      'div',
      { class: 'modal-actions' },
      btn({ label: 'OK', variant: 'primary', id: 'backup-ok', onClick: () => dlg.close() }),
    ),
  );
  dlg = modal(asked ? 'Opened from the backup' : 'Opened an older copy', body);
}

/** The unlock screen of a stored vault. */
export function unlockScreen(main, ctx) {
  const pw = input({ type: 'password', autocomplete: 'current-password', name: 'vault-password' });
  const pwField = field({ label: 'Password', control: pw });
  const submit = btn({
    label: 'Unlock',
    icon: 'unlock',
    variant: 'primary',
    size: 'lg',
    type: 'submit',
    id: 'unlock-go',
  });
  const form = h(
    'form',
    {
      class: 'gate-form unlock-form',
      novalidate: true,
      onSubmit: async (e) => {
        e.preventDefault();
        if (submit.disabled) return;
        pwField.setError('');
        submit.disabled = true;
        try {
          const opened = await unlock(pw.value);
          // The unlock notification makes the router draw the app. When the host fell back to
          // the backup on loading it told the user itself; when this unlock asked for it, the
          // page does, and it tells of an older copy lifted to the witness.
          if (opened.asked || opened.olderCopy) openedDialog(opened);
        } catch (err) {
          if (!session.unlocked) {
            pwField.setError(messageOf(err));
            submit.disabled = false;
            pw.focus();
            pw.select();
          }
        }
      },
    },
    hiddenUsername(),
    pwField,
    submit,
  );
  main.append(
    gateShell([
      h('h1', { class: 'display gate-title' }, 'Welcome ', em('back'), '.'),
      h('p', {
        class: 'lede',
        text: 'Your vault is locked. It opens with the password you chose when you made it.',
      }),
      form,
      h(
        'div',
        { class: 'gate-after' },
        btn({
          label: 'I forgot the password',
          variant: 'quiet',
          id: 'forgot',
          onClick: () => forgotDialog(ctx),
        }),
      ),
    ]),
  );
  pw.focus();
}

export default unlockScreen;
