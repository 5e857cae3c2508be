// The composing panel of Agents and Guardians: a tab per action, the tab's form, and the button
// that hands the composed action over to Sign. These screens never sign; the action waits in the
// session until the next request without an action of its own arrives on the Sign screen.

import { h } from '../dom.js';
import { btn, segmented } from '../kit.js';
import { session } from '../state.js';

/** Leaves `action` waiting for Sign (replacing any waiting one) and opens Sign. */
export function handOver(action, ctx) {
  session.pendingAction = { action };
  ctx.go('sign');
}

/**
 * The panel: `items` ({ id, label }) as tabs named `label`; `formFor(id, defaults)` makes a
 * tab's form; `prepareLabel(id)` names the button `prepareId`; `fine` (optional) is the fine
 * print under it; `onTab(id)` hears every choice of tab. Returns { el, show(id, defaults) },
 * where `show` draws a tab with a fresh form.
 */
export function composer({ label, items, formFor, prepareId, prepareLabel, fine, onTab, ctx }) {
  const el = h('section', { class: 'panel composer' });
  const ids = Object.fromEntries(items.map((item) => [item.id, `${prepareId}-tab-${item.id}`]));
  const show = (id, defaults) => {
    const focused = document.activeElement;
    const tabHadFocus = el.contains(focused) && focused?.getAttribute('role') === 'tab';
    const form = formFor(id, defaults);
    const tabs = segmented({
      items: items.map((item) => ({ ...item, tabId: ids[item.id] })),
      value: id,
      label,
      onChange: (next) => {
        onTab(next);
        show(next);
      },
    });
    const prepare = () => {
      const action = form.getAction();
      if (action) handOver(action, ctx);
      else el.querySelector('[aria-invalid="true"]')?.focus();
    };
    el.replaceChildren(
      tabs,
      h('div', { class: 'composer-form', role: 'tabpanel', 'aria-labelledby': ids[id] }, form.el),
      h(
        'div',
        { class: 'composer-foot' },
        btn({
          label: prepareLabel(id),
          icon: 'arrow',
          variant: 'primary',
          size: 'lg',
          id: prepareId,
          onClick: prepare,
        }),
        fine ? h('p', { class: 'fine' }, fine) : null,
      ),
    );
    if (tabHadFocus) tabs.querySelector('[aria-selected="true"]')?.focus();
  };
  return { el, show };
}
