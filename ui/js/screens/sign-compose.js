// Step 1 of the Sign screen when the request carries no action and none was waiting: the user
// chooses what to sign with the action forms, and "Review" plans it.

import { h } from '../dom.js';
import { btn } from '../kit.js';
import { COMPOSE_KINDS, formForKind } from '../forms/index.js';
import { flow } from './sign-flow.js';
import { requestNotices } from './sign-review.js';

const FIRST_KIND = 'eth';

/** Step 1, compose: the kinds on the left, the chosen kind's form on the right. */
export function composeView(s) {
  let kind = flow.composeKind ?? FIRST_KIND;
  let form = formForKind(kind);
  const formHost = h('div', { class: 'compose-form' }, form.el);
  const toggles = COMPOSE_KINDS.map((k) =>
    h(
      'button',
      {
        type: 'button',
        class: 'kind-btn',
        'aria-pressed': k.id === kind ? 'true' : 'false',
        onClick: () => {
          kind = k.id;
          flow.composeKind = kind;
          toggles.forEach((t, i) => {
            t.setAttribute('aria-pressed', COMPOSE_KINDS[i].id === kind ? 'true' : 'false');
          });
          // A fresh form: what was typed into another kind's form is not carried over.
          form = formForKind(kind);
          formHost.replaceChildren(form.el);
        },
      },
      k.label,
    ),
  );

  return h(
    'div',
    { class: 'sign-compose' },
    h(
      'div',
      { class: 'compose-kinds' },
      h('h2', { class: 'compose-title', text: 'What should it sign?' }),
      h('p', { class: 'fine', text: 'This request carries no action yet. Choose one.' }),
      h('div', { class: 'kind-list', role: 'group', 'aria-label': 'What to sign' }, toggles),
    ),
    h(
      'section',
      { class: 'panel compose-panel', 'aria-label': 'The action' },
      requestNotices(),
      formHost,
      h(
        'div',
        { class: 'row' },
        btn({
          label: 'Start over',
          variant: 'quiet',
          onClick: () => s.reset({ keepWaiting: true }),
        }),
        btn({
          label: 'Review',
          icon: 'arrow',
          variant: 'primary',
          size: 'lg',
          id: 'compose-review',
          onClick: () => {
            const action = form.getAction();
            if (!action) return;
            flow.action = action;
            flow.composing = false;
            s.draw();
          },
        }),
      ),
    ),
  );
}
