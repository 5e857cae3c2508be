// Password step shared by the create and restore flows: the new password with its strength
// meter, and the repeat field, with the checks both flows apply before the build, and the form
// around them.

import { h } from '../dom.js';
import { btn, em, field, hiddenUsername, input } from '../kit.js';
import { MIN_PASSWORD, passwordStrength } from '../vault.js';

/** The message under the first field for a password that is too short, or the empty text. */
export function passwordError(pw) {
  return pw.length < MIN_PASSWORD ? `Use at least ${MIN_PASSWORD} characters.` : '';
}

/** The message under the repeat field, shown only when the first one passed. */
export function repeatError(pw, again) {
  return pw.length >= MIN_PASSWORD && pw !== again ? 'The two passwords differ.' : '';
}

const LEVELS = ['Weak', 'Weak', 'Fair', 'Good', 'Strong'];

function scoreOf(pw) {
  try {
    return Math.max(0, Math.min(4, passwordStrength(pw) | 0));
  } catch {
    return 0;
  }
}

/** A password's strength in words, "Weak", "Fair", "Good" or "Strong"; "" for the empty one. */
export function strengthWord(pw) {
  return pw ? LEVELS[scoreOf(pw)] : '';
}

/**
 * Four segments lit from the left by the password's strength score, and the level in words
 * beside them. The segments are a picture only; the word is read out (politely, when it
 * changes). It never blocks.
 */
export function strengthMeter() {
  const segs = [0, 1, 2, 3].map(() => h('span', { class: 'pw-seg' }));
  const word = h('span', { class: 'pw-word' });
  const el = h(
    'div',
    { class: 'pw-meter', data: { score: '0' } },
    h('span', { class: 'pw-segs', 'aria-hidden': 'true' }, segs),
    h(
      'span',
      { class: 'pw-level', 'aria-live': 'polite', 'aria-atomic': 'true' },
      h('span', { class: 'visually-hidden', text: 'Password strength: ' }),
      word,
    ),
  );
  el.update = (pw) => {
    const score = scoreOf(pw);
    el.dataset.score = String(score);
    segs.forEach((s, i) => s.classList.toggle('on', i < score));
    word.textContent = strengthWord(pw);
  };
  return el;
}

/**
 * The two password fields and the meter. Returns the elements, `check()` which sets the
 * messages and gives the password when both pass (else null), and the first input.
 */
export function passwordFields() {
  const meter = strengthMeter();
  const pw = input({
    type: 'password',
    autocomplete: 'new-password',
    name: 'new-password',
    onInput: (v) => meter.update(v),
  });
  const again = input({ type: 'password', autocomplete: 'new-password', name: 'confirm-password' });
  const pwField = field({
    label: 'Password',
    hint: `At least ${MIN_PASSWORD} characters. It encrypts the vault file on this computer.`,
    control: pw,
  });
  const againField = field({ label: 'Repeat the password', control: again });
  return {
    first: pw,
    elements: [pwField, meter, againField],
    check() {
      const e1 = passwordError(pw.value);
      const e2 = repeatError(pw.value, again.value);
      pwField.setError(e1);
      againField.setError(e2);
      return e1 || e2 ? null : pw.value;
    },
    clear() {
      pw.value = '';
      again.value = '';
      meter.update('');
    },
  };
}

/**
 * The password step's heading and form: the two fields, then `extra` nodes, then the submit
 * button (`label`, `id`). On submit every check runs; `check()` covers the extra fields and says
 * whether they pass. Once all pass the fields are cleared and `onPassword(password)` runs.
 * Returns the nodes to show and the first input, to focus once they are on screen.
 */
export function passwordStepView({ extra = [], label, id, check = () => true, onPassword }) {
  const pf = passwordFields();
  const form = h(
    'form',
    {
      class: 'gate-form password-form',
      novalidate: true,
      onSubmit: (e) => {
        e.preventDefault();
        const pw = pf.check();
        const extraOk = check();
        if (pw === null || !extraOk) return;
        pf.clear();
        onPassword(pw);
      },
    },
    hiddenUsername(),
    pf.elements,
    extra,
    h(
      'div',
      { class: 'gate-actions' },
      btn({ label, variant: 'primary', size: 'lg', type: 'submit', id }),
    ),
  );
  return {
    nodes: [
      h('h1', { class: 'display gate-title' }, 'Lock the ', em('vault'), '.'),
      h('p', { class: 'lede', text: 'Choose a password for the vault on this computer.' }),
      form,
    ],
    first: pf.first,
  };
}
