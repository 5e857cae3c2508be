// Create flow: new recovery words, the check that they were written down, the vault password,
// and the build of the first key tree. The seed lives only in this flow's memory until it is
// handed to the session in one call, and is overwritten with zeros when the flow ends.

import { clear, h } from '../dom.js';
import { btn, em, field, focusHeading, input, notice, stepper } from '../kit.js';
import { createFromSeed, session } from '../state.js';
import { pickCheckWords } from '../rules.js';
import { newSeed, seedToWords } from '../vendor/tavu-sdk.js';
import { buildStep } from './build-step.js';
import { gateShell } from './gate-shell.js';
import { passwordStepView } from './password-step.js';

const STEPS = ['Words', 'Check', 'Password', 'Keys'];
// The demo seed when a demo run names none: the same 32 octets on every run, so that a demo
// always shows the same words, accounts and addresses.
const DEMO_SEED_HEX = '51756f7276656c2064656d6f20736565642c20666f726b206f6e6c792e2e2e21';

/** The 32 octets of a text of 64 hex digits, two digits per octet. */
export function seedFromHex(hex) {
  const out = new Uint8Array(32);
  for (let i = 0; i < 32; i++) out[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return out;
}

/** The seed a new vault starts from: the demo seed in demo runs, else 32 random octets. */
export function initialSeed(flags) {
  if (flags && flags.demo) {
    const hex =
      typeof flags.demo_seed === 'string' && /^[0-9a-fA-F]{64}$/.test(flags.demo_seed)
        ? flags.demo_seed
        : DEMO_SEED_HEX;
    return seedFromHex(hex);
  }
  return newSeed();
}

const WRONG_WORD = 'This is not the word.';

// Stops a copy, cut or drag of the recovery words.
const refuse = (e) => e.preventDefault();

/** The sentence under the check inputs for the wrong positions (two or more join with " and "). */
export function mismatchText(wrong) {
  return `Word ${wrong.join(' and ')} does not match. Look at your paper, or go back to see the words again.`;
}

/** The create flow (route "create"). */
export function createScreen(main, ctx) {
  ctx.holdFlow(true);
  const seed = initialSeed(session.flags);
  const words = seedToWords(seed);
  const positions = pickCheckWords();
  let password = null;

  const show = (step, content) => {
    clear(main);
    main.scrollTop = 0;
    main.append(gateShell(content, { compact: true, stepper: stepper(STEPS, step) }));
  };
  const leave = () => {
    ctx.go('welcome');
    ctx.holdFlow(false);
  };

  const wordsStep = () => {
    show(0, [
      h('h1', { class: 'display gate-title' }, 'Write down your ', em('words'), '.'),
      h('p', {
        class: 'lede',
        text: 'These 24 words are the only way back to your keys. Write them on paper, in order. They are shown once and never stored in readable form.',
      }),
      // The words go on paper only: they cannot be selected, copied or dragged out.
      h(
        'ol',
        {
          class: 'words-grid',
          'aria-label': 'Recovery words',
          onCopy: refuse,
          onCut: refuse,
          onDragstart: refuse,
        },
        words.map((w, i) =>
          h(
            'li',
            { class: 'word' },
            h('span', { class: 'word-num mono', text: String(i + 1).padStart(2, '0') }),
            h('span', { class: 'word-text mono', text: w }),
          ),
        ),
      ),
      notice('warn', [
        h('strong', { text: 'Never type them anywhere else.' }),
        ' Whoever has these words controls the account.',
      ]),
      h(
        'div',
        { class: 'gate-actions' },
        btn({
          label: 'I have written them down',
          variant: 'primary',
          size: 'lg',
          id: 'words-next',
          onClick: checkStep,
        }),
        btn({ label: 'Cancel', variant: 'quiet', id: 'words-cancel', onClick: leave }),
      ),
    ]);
    focusHeading(main);
  };

  const checkStep = () => {
    const inputs = positions.map((p) =>
      input({ mono: true, placeholder: `Word ${p}`, autocomplete: 'off', name: `check-${p}` }),
    );
    // The message under the inputs is the one announcement of a check; the fields' own
    // errors are read with each field.
    const fields = positions.map((p, i) =>
      field({ label: `Word number ${p}`, control: inputs[i], announce: false }),
    );
    const msg = h('p', { class: 'form-msg is-bad', role: 'alert', id: 'check-msg', hidden: true });
    const matches = (i) => inputs[i].value.trim().toLowerCase() === words[positions[i] - 1];
    let wrong = [];
    const showWrong = () => {
      positions.forEach((p, i) => fields[i].setError(wrong.includes(p) ? WRONG_WORD : ''));
      msg.textContent = wrong.length ? mismatchText(wrong) : '';
      msg.hidden = !wrong.length;
    };
    // A corrected word loses its mark at once; the others keep theirs until the next check.
    inputs.forEach((el, i) =>
      el.addEventListener('input', () => {
        if (!wrong.includes(positions[i]) || !matches(i)) return;
        wrong = wrong.filter((p) => p !== positions[i]);
        showWrong();
      }),
    );
    const form = h(
      'form',
      {
        class: 'check-form',
        novalidate: true,
        onSubmit: (e) => {
          e.preventDefault();
          wrong = positions.filter((_, i) => !matches(i));
          showWrong();
          if (wrong.length) inputs[positions.indexOf(wrong[0])].focus();
          else passwordStep();
        },
      },
      h('div', { class: 'check-row' }, fields),
      msg,
      h(
        'div',
        { class: 'gate-actions' },
        btn({ label: 'Check', variant: 'primary', size: 'lg', type: 'submit', id: 'check-next' }),
        btn({
          label: 'Show the words again',
          variant: 'quiet',
          id: 'check-back',
          onClick: wordsStep,
        }),
      ),
    );
    show(1, [
      h('h1', { class: 'display gate-title' }, 'Prove you ', em('wrote'), ' them.'),
      h('p', {
        class: 'lede',
        text: `Type the words you wrote at positions ${positions.join(', ')}.`,
      }),
      form,
    ]);
    inputs[0].focus();
  };

  const passwordStep = () => {
    const step = passwordStepView({
      extra: notice(
        'info',
        'The password protects the file, not the account. If you forget it, your 24 words still restore everything.',
      ),
      label: 'Make my keys',
      id: 'password-next',
      onPassword: (pw) => {
        password = pw;
        keysStep();
      },
    });
    show(2, step.nodes);
    step.first.focus();
  };

  const keysStep = () => {
    show(3, [
      buildStep({
        title: ['Making your ', em('keys'), '.'],
        lede: 'Deriving 1,024 one-time keys and the tree that ties them to one root. This stays on this computer.',
        run: (progress) => {
          const pw = password;
          password = null;
          return createFromSeed(seed, pw, progress);
        },
        doneLabel: 'Open my accounts',
        onDone: () => {
          seed.fill(0);
          ctx.go('accounts');
          ctx.holdFlow(false);
        },
      }),
    ]);
    focusHeading(main);
  };

  wordsStep();
  return () => {
    seed.fill(0);
    password = null;
  };
}

export default createScreen;
