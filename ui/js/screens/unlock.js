// Unlock: the password form of a locked vault, and the way out through the 24 words when the
// password is lost.

import { fmtLocal, h, modal, toast } from '../dom.js';
import { btn, em, field, hiddenUsername, input, notice } from '../kit.js';
import { session, unlock, wipe } from '../state.js';
import { gateShell } from './gate-shell.js';
import { messageOf } from './build-step.js';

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

function backupOpenedDialog(time) {
  let dlg = null;
  const body = h(
    'div',
    { class: 'dialog-body' },
    notice('warn', backupOpenedText(time)),
    h(
      'div',
      { class: 'modal-actions' },
      btn({ label: 'OK', variant: 'primary', id: 'backup-ok', onClick: () => dlg.close() }),
    ),
  );
  dlg = modal('Opened from the backup', body);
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
          // page does.
          if (opened.asked) backupOpenedDialog(opened.backupTime);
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
