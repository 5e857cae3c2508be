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

/** What the user is told when the vault opened was behind the rollback witness. */
export function olderCopyText(passed) {
  const count = passed > 0 ? String(passed) : 'none';
  return `This vault is older than the one this computer last saved. Another copy signed after this one was made (a snapshot put back, the backup copied over the vault file, or a copy of the folder open at the same time); so that no key signs twice, this vault now starts after every key that copy used, with ${count} of its keys passed over.`;
}

// What an unlock found that the user must hear of: the backup it opened (when it asked for it;
// the host tells of its own fallback itself) and an older copy lifted to the witness.
function openedDialog({ backupTime, asked, olderCopy }) {
  let dlg = null;
  const body = h(
    'div',
    { class: 'dialog-body' },
    asked ? notice('warn', backupOpenedText(backupTime)) : null,
    olderCopy ? notice('danger', olderCopyText(olderCopy.passed)) : null,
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
