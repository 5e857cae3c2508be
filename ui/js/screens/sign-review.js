// Step 1 of the Sign screen, the review: the action in plain words with its check code, its
// warnings and the signer's checks, and the hold that confirms it. A call the program cannot
// explain, or one that carries a warning, stays locked until SIGN is typed.

import { h, icon } from '../dom.js';
import { btn, field, input, kv, notice } from '../kit.js';
import { checkCode, describeAction } from '../vendor/tavu-sdk.js';
import { previewDigest, sameAsInFlight } from '../signing.js';
import { holdButton } from '../controls/hold-button.js';
import { actionToSign, flow } from './sign-flow.js';
import { inFlightBlock, lostNotice } from './sign-again.js';

const CHAIN_AHEAD =
  'The chain reports keys used that this computer never signed. Another copy of this seed may be signing: stop it before you sign here.';
const CHECK_ICONS = { ok: 'check', warn: 'warn', bad: 'x' };

/** Notices that belong to this request rather than to its action, for compose and review. */
export function requestNotices() {
  return [
    flow.chainAhead ? notice('danger', CHAIN_AHEAD) : null,
    flow.rotationWaitsFor
      ? notice(
          'info',
          h('strong', { text: `A rotation waits for ${flow.rotationWaitsFor}. ` }),
          'This request is for another account, so it was left waiting.',
        )
      : null,
  ];
}

function decodedPanel(described, code, planned) {
  const unexplained = !described.known;
  const kind = unexplained ? 'danger' : 'warn';
  return h(
    'section',
    { class: unexplained ? 'panel decoded unexplained' : 'panel decoded' },
    h(
      'div',
      { class: 'decoded-head' },
      h('span', { class: 'panel-title', text: 'You are about to sign' }),
      h('span', { class: 'chip check-code', text: `Check code ${code}` }),
    ),
    h('h2', { class: 'decoded-title', text: described.title }),
    kv(described.lines.map((l) => [l.label, l.value])),
    requestNotices(),
    planned.inFlight && flow.replaceLost ? lostNotice(planned) : null,
    described.warnings.map((w) => notice(kind, w)),
    planned.warnings.map((w) => notice('warn', w)),
  );
}

function confirmBlock(s, described, dangerous) {
  const hold = holdButton({
    label: 'Hold to sign',
    duration: 1100,
    id: 'hold-sign',
    disabled: dangerous,
    onConfirm: () => {
      flow.step = 2;
      s.draw();
    },
  });
  let typed = null;
  if (dangerous) {
    const box = input({
      placeholder: 'SIGN',
      mono: true,
      onInput: (value) => {
        hold.disabled = value.trim().toUpperCase() !== 'SIGN';
      },
    });
    box.id = 'sign-typed';
    typed = field({
      label: 'Type SIGN to unlock the button',
      hint: described.known
        ? 'There are warnings above. Read them first.'
        : 'Quorvel cannot explain this call. Only continue if you built it yourself.',
      control: box,
    });
  }
  return h(
    'div',
    { class: 'confirm' },
    typed,
    hold,
    h('p', { class: 'fine', text: 'Hold for about a second. Let go early and nothing is signed.' }),
    h(
      'div',
      { class: 'row' },
      btn({
        label: 'Start over',
        variant: 'quiet',
        onClick: () => s.reset({ keepWaiting: true }),
      }),
      flow.request.action
        ? null
        : btn({
            label: 'Change the action',
            variant: 'quiet',
            onClick: () => {
              flow.composing = true;
              s.draw();
            },
          }),
    ),
  );
}

function checksPanel(planned, held) {
  return h(
    'section',
    { class: 'panel checks-panel', 'aria-labelledby': 'checks-title' },
    h('h2', { class: 'panel-title', id: 'checks-title', text: 'What this computer checked' }),
    h(
      'ul',
      { class: 'checks' },
      planned.checks.map((check) => {
        // Over a signature in flight no new key is used yet: the key line says which one waits.
        const c =
          held && check.id === 'leaf'
            ? {
                ...check,
                state: 'warn',
                value: `#${planned.inFlight.leaf} used, not on the chain yet`,
              }
            : check;
        return h(
          'li',
          { class: `check check-${c.state}` },
          h('span', { class: 'check-icon' }, icon(CHECK_ICONS[c.state], 14)),
          h('span', { class: 'check-label', text: c.label }),
          h('span', { class: 'check-value mono selectable', text: c.value }),
        );
      }),
    ),
    h('p', {
      class: 'fine',
      text: held
        ? `No key is burned while key #${planned.inFlight.leaf} may still reach the chain.`
        : `Key #${planned.leaf} will be burned before the signature leaves this screen.`,
    }),
  );
}

/**
 * Step 1: the review of the action to sign under `planned`, the plan made for it just now. Over a
 * signature the chain has not seen, the hold waits for the user's word that it is lost; the very
 * same request never gets a hold, only its signature again.
 */
export function reviewView(s, planned) {
  const action = actionToSign();
  const described = describeAction(action);
  const same = sameAsInFlight(planned, flow.request, flow.action);
  // The code of what would be handed out: the signature again, or a new one.
  const leaf = same ? planned.inFlight.last.leaf : planned.leaf;
  const code = checkCode(previewDigest(flow.request, action, leaf));
  const dangerous = !described.known || described.warnings.length > 0;
  const held = Boolean(planned.inFlight) && (same || !flow.replaceLost);
  return h(
    'div',
    { class: 'sign-review' },
    h(
      'div',
      { class: 'review-main' },
      decodedPanel(described, code, planned),
      held ? inFlightBlock(s, planned, same) : confirmBlock(s, described, dangerous),
    ),
    checksPanel(planned, held),
  );
}
