// Guardians: compose the three recovery guardians (or turn them off) or the cancellation of a
// recovery, show how a recovery runs, and what this computer last set.

import { fmtUtc, h } from '../dom.js';
import { addrChip, em, pageHeader } from '../kit.js';
import { accounts } from '../state.js';
import { lastOfKind } from '../ledger.js';
import { ETH as ZERO_ADDRESS, checksumAddress } from '../vendor/tavu-sdk.js';
import { cancelForm, guardiansForm } from '../forms/index.js';
import { composer } from './composer.js';

const TABS = [
  { id: 'set', label: 'Set guardians' },
  { id: 'cancel', label: 'Cancel a recovery' },
];
const PREPARE = { set: 'Prepare the guardians', cancel: 'Prepare the cancellation' };

// The chosen tab, kept across visits.
let tab = 'set';

/** Of every account's newest guardians row, the newest by signing time; undefined when none. */
export function lastGuardians(list) {
  return list
    .map((a) => lastOfKind(a.ledger?.history, 'guardians'))
    .filter((row) => row?.detail?.guardians)
    .reduce((best, row) => (!best || row.at > best.at ? row : best), undefined);
}

const allZero = (guardians) => guardians.every((g) => String(g).toLowerCase() === ZERO_ADDRESS);

function recoveryPanel() {
  const box = (n, lit) =>
    h(
      'div',
      { class: lit ? 'guardian-box lit' : 'guardian-box' },
      lit ? h('span', { class: 'dot' }) : null,
      `Guardian ${n}`,
    );
  return h(
    'section',
    { class: 'panel recovery' },
    h('h2', { class: 'panel-title' }, 'How a recovery runs'),
    h('div', { class: 'guardian-boxes' }, box(1, true), box(2, true), box(3, false)),
    h('p', { class: 'recovery-caption' }, h('strong', {}, '2 of 3'), ' start a recovery.'),
    h(
      'ol',
      { class: 'day-strip', role: 'img', 'aria-label': 'A seven day wait' },
      [1, 2, 3, 4, 5, 6, 7].map((d) =>
        h('li', { class: d === 7 ? 'day last' : 'day', 'aria-hidden': 'true' }, String(d)),
      ),
    ),
    h(
      'p',
      { class: 'recovery-caption' },
      h('strong', {}, '7-day wait.'),
      ' Any valid one-time signature from you cancels it.',
    ),
    h(
      'p',
      { class: 'fine' },
      'Day 8: the guardians finish it and the account moves to a new key tree.',
    ),
  );
}

function setHerePanel(last) {
  let body;
  if (!last) {
    body = h(
      'p',
      { class: 'muted', id: 'guardians-none' },
      'No guardians set from here yet. Without them, a lost seed cannot be recovered.',
    );
  } else if (allZero(last.detail.guardians)) {
    body = h('p', { class: 'muted', id: 'guardians-none' }, 'Guardians were turned off.');
  } else {
    body = h(
      'ul',
      { class: 'guardian-list', id: 'guardian-list' },
      last.detail.guardians.map((g, i) =>
        h(
          'li',
          {},
          h('span', { class: 'guardian-label' }, `Guardian ${i + 1}`),
          addrChip({ address: checksumAddress(g) }),
        ),
      ),
    );
  }
  return h(
    'section',
    { class: 'panel' },
    h('h2', { class: 'panel-title' }, 'Set from this computer'),
    body,
  );
}

/** The Guardians screen (route "guardians"). */
export function guardiansScreen(main, ctx) {
  const last = lastGuardians(accounts());
  const prefill =
    last && !allZero(last.detail.guardians)
      ? { guardians: last.detail.guardians.map((g) => checksumAddress(g)) }
      : {};
  const panel = composer({
    label: 'Guardian actions',
    items: TABS,
    formFor: (id) => (id === 'cancel' ? cancelForm() : guardiansForm(prefill)),
    prepareId: 'guardians-prepare',
    prepareLabel: (id) => PREPARE[id],
    fine: last ? `Last set from this computer on ${fmtUtc(last.at)}.` : null,
    onTab: (id) => {
      tab = id;
    },
    ctx,
  });
  panel.show(tab);
  main.append(
    h(
      'div',
      { class: 'page guardians-page' },
      pageHeader({
        title: ['Your way ', em('back'), '.'],
        sub: 'If you lose your seed, two of three people you trust can start a recovery. It waits seven days, and you can stop it any day with one signature.',
      }),
      h(
        'div',
        { class: 'cols-2' },
        panel.el,
        h('div', { class: 'stack' }, recoveryPanel(), setHerePanel(last)),
      ),
    ),
  );
}

export default guardiansScreen;
