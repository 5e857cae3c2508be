// Build step: the progress view shown while a key tree is made (create, restore, new account,
// rotation). It runs the build at once, shows keys made out of 1,024, and ends with either the
// done button or the reason the build failed.

import { h, icon } from '../dom.js';
import { messageOf } from '../message.js';
import { btn } from '../kit.js';

const TOTAL = 1024;
const ENGINE_LABELS = { native: 'native build' };
// The page's own builder runs in a background worker when the host's builder is not there.
const FALLBACK_LABEL = 'in-page worker';

/** The words naming the engine that built a tree: "native build", or the fallback's label. */
export function engineLabel(engine) {
  return ENGINE_LABELS[engine] || FALLBACK_LABEL;
}

/**
 * The build step. `title` is the list of heading parts, `run(progress)` does the work and
 * resolves to the engine, `doneLabel` and `onDone` make the final button. `level` picks the
 * heading element ("h1" on a screen, "h2" inside a dialog); `stored` says what was kept once it
 * is done. After a failure "Go back" calls `onBack`, or without one reloads the page.
 */
export function buildStep({
  title,
  lede,
  run,
  doneLabel,
  onDone,
  onBack,
  level = 'h1',
  stored = 'Tree root stored in your vault.',
}) {
  const counter = h('span', { class: 'build-count mono', text: `0 / 1,024` });
  const fill = h('div', { class: 'build-fill' });
  const bar = h(
    'div',
    {
      class: 'build-bar',
      role: 'progressbar',
      'aria-valuemin': '0',
      'aria-valuemax': String(TOTAL),
      'aria-valuenow': '0',
      'aria-label': 'Keys made',
    },
    fill,
  );
  const status = h('p', { class: 'build-status', 'aria-live': 'polite', text: 'Starting...' });
  const actions = h('div', { class: 'build-actions' });
  const root = h(
    'section',
    { class: 'build-step' },
    h(level, { class: 'display' }, title),
    lede ? h('p', { class: 'lede', text: lede }) : null,
    h(
      'div',
      { class: 'build-box' },
      h('div', { class: 'build-head' }, icon('key', 18), counter),
      bar,
    ),
    status,
    actions,
  );

  const progress = (p) => {
    const f = Math.max(0, Math.min(1, Number(p) || 0));
    const n = Math.round(f * TOTAL);
    fill.style.transform = `scaleX(${f})`;
    bar.setAttribute('aria-valuenow', String(n));
    counter.textContent = `${n.toLocaleString('en-US')} / 1,024`;
  };
  progress(0);

  const started = performance.now();
  Promise.resolve()
    .then(() => run(progress))
    .then(
      (engine) => {
        progress(1);
        const secs = ((performance.now() - started) / 1000).toFixed(1);
        status.textContent = `Done in ${secs} s (${engineLabel(engine)}). ${stored}`;
        status.classList.add('is-ok');
        const done = btn({
          label: doneLabel,
          icon: 'arrow',
          variant: 'primary',
          size: 'lg',
          id: 'build-done',
          onClick: onDone,
        });
        actions.replaceChildren(done);
        done.focus();
      },
      (err) => {
        status.textContent = `Could not finish: ${messageOf(err)}`;
        status.classList.add('is-bad');
        const back = btn({
          label: 'Go back',
          variant: 'ghost',
          size: 'lg',
          // Without a screen to go back to, the page boots again from its start address: the
          // gate then shows welcome when nothing was stored, or asks for the password of the
          // vault that was.
          onClick: onBack ?? (() => location.replace(location.href.split('#')[0])),
        });
        actions.replaceChildren(back);
        back.focus();
      },
    );
  return root;
}
