// Guardians: the three addresses of which any two can start a recovery of the account (three
// zero addresses turn guardians off), and the cancellation of a recovery under way.

import { h } from '../dom.js';
import { notice } from '../kit.js';
import { ETH as ZERO_ADDRESS } from '../vendor/tavu-sdk.js';
import { MESSAGES, addressField, formError } from './fields.js';

/**
 * The guardians form: a "guardians" action. `defaults.guardians` may give the three addresses to
 * start from.
 */
export function guardiansForm(defaults = {}) {
  const start = Array.isArray(defaults.guardians) ? defaults.guardians : [];
  const fields = [0, 1, 2].map((i) =>
    addressField({ label: `Guardian ${i + 1}`, value: start[i] ?? '' }),
  );
  const error = formError();
  const off = h('input', { type: 'checkbox', id: 'guardians-off', class: 'checkbox' });
  off.addEventListener('change', () => {
    for (const f of fields) {
      f.control.disabled = off.checked;
      // A field that is switched off keeps its text but no longer shows a complaint.
      if (off.checked) f.setError('');
    }
    if (off.checked) error.set('');
  });
  const el = h(
    'div',
    { class: 'action-form stack', data: { kind: 'guardians' } },
    fields,
    error,
    h(
      'label',
      { class: 'check-line', for: 'guardians-off' },
      off,
      h('span', {}, 'Turn guardians off. A lost seed then cannot be recovered.'),
    ),
  );
  return {
    el,
    getAction() {
      if (off.checked) return { kind: 'guardians', guardians: [0, 1, 2].map(() => ZERO_ADDRESS) };
      const guardians = fields.map((f) => f.read());
      if (guardians.includes(null)) {
        error.set('');
        return null;
      }
      let message = '';
      if (new Set(guardians).size !== 3) message = MESSAGES.guardiansDifferent;
      else if (guardians.includes(ZERO_ADDRESS)) message = MESSAGES.guardianZero;
      error.set(message);
      return message ? null : { kind: 'guardians', guardians };
    },
  };
}

/** The cancellation of a guardian recovery: always a "cancel" action. */
export function cancelForm() {
  const el = h(
    'div',
    { class: 'action-form stack', data: { kind: 'cancel' } },
    notice(
      'info',
      'This cancels a guardian recovery that someone started. Use it if you did not ask for one. Any valid one-time signature from you stops it during the 7-day wait.',
    ),
  );
  return { el, getAction: () => ({ kind: 'cancel' }) };
}
