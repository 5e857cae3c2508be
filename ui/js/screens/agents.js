// Agents: compose an allowance for an agent key, or its stop, and list the allowances this
// computer signed that still stand, with the time gone of each one's period.

import { fmtUtc, h } from '../dom.js';
import { addrChip, btn, em, emptyState, pageHeader } from '../kit.js';
import { accounts } from '../state.js';
import { activeAllowances } from '../ledger.js';
import { ETH, checksumAddress, formatUnits, tokenByAddress } from '../vendor/tavu-sdk.js';
import { grantForm, revokeForm } from '../forms/index.js';
import { composer } from './composer.js';

const TABS = [
  { id: 'grant', label: 'Give an allowance' },
  { id: 'revoke', label: 'Stop an agent' },
];
const PREPARE = { grant: 'Prepare the allowance', revoke: 'Prepare the stop' };
const SAFE_STEPS = [
  'You sign the allowance once, here, offline.',
  'The agent pays with its own ordinary key, inside the cap and only to the listed payees.',
  'One signature from you stops it at any time. After the end date it stops by itself.',
];

// The chosen tab and the agent and token to prefill the stop form, kept across visits.
let tab = 'grant';
let stopOf = null;

/** The cap of an allowance in its token's words: "<cap> <symbol>" (base units for unknown tokens). */
export function capText(token, dailyCap) {
  const known = tokenByAddress(token);
  const [symbol, decimals] =
    String(token).toLowerCase() === ETH
      ? ['ETH', 18]
      : known
        ? [known.symbol, known.decimals]
        : ['tokens', 0];
  return `${formatUnits(BigInt(dailyCap), decimals)} ${symbol}`;
}

/** The share of an allowance's period gone at `now`: 0 to 1 (ms times; the period at least 1 ms). */
export function periodGone(signedAt, endMs, now) {
  const p = (now - signedAt) / Math.max(1, endMs - signedAt);
  return Math.min(1, Math.max(0, p));
}

function allowanceRow(row, now, onStop) {
  const { agent, token, dailyCap, endTime } = row.detail;
  const endMs = Number(endTime) * 1000;
  const ended = now > endMs;
  const endDate = Number.isFinite(new Date(endMs).getTime())
    ? fmtUtc(endMs).slice(0, 10)
    : 'far in the future';
  const gone = periodGone(row.at, endMs, now);
  const fill = h('span', { class: 'time-fill' });
  fill.style.width = `${(gone * 100).toFixed(2)}%`;
  return h(
    'li',
    { class: ended ? 'allowance ended' : 'allowance' },
    h(
      'div',
      { class: 'allowance-head' },
      h('span', { class: 'allowance-title' }, `${capText(token, dailyCap)} a day`),
      h('span', { class: 'allowance-end mono' }, ended ? 'ended' : `ends ${endDate}`),
    ),
    h(
      'div',
      { class: 'allowance-who' },
      addrChip({ address: checksumAddress(agent), label: 'Copy agent address' }),
      btn({
        label: 'Stop this agent',
        variant: 'quiet',
        size: 'sm',
        onClick: () => onStop({ agent: checksumAddress(agent), token }),
      }),
    ),
    h(
      'span',
      {
        class: 'time-bar',
        role: 'img',
        'aria-label': `${Math.round(gone * 100)} percent of the allowance period has passed`,
      },
      fill,
    ),
  );
}

function allowancesPanel(onStop) {
  const now = Date.now();
  const rows = accounts().flatMap((a) => activeAllowances(a.ledger?.history));
  return h(
    'section',
    { class: 'panel' },
    h('h2', { class: 'panel-title' }, 'Signed from this computer'),
    rows.length
      ? h(
          'ul',
          { class: 'allowances', id: 'allowances' },
          rows.map((row) => allowanceRow(row, now, onStop)),
        )
      : emptyState({
          title: 'No allowances yet.',
          text: 'When you sign one it is listed here, with the time left on it. The cap is enforced by the contract, not by this app.',
        }),
  );
}

/** The Agents screen (route "agents"). */
export function agentsScreen(main, ctx) {
  const panel = composer({
    label: 'Agent actions',
    items: TABS,
    formFor: (id, defaults) => (id === 'revoke' ? revokeForm(defaults) : grantForm()),
    prepareId: 'agents-prepare',
    prepareLabel: (id) => PREPARE[id],
    fine: 'Nothing is signed yet. The next screen asks for a request, then shows the allowance in plain words.',
    onTab: (id) => {
      tab = id;
      stopOf = null;
    },
    ctx,
  });
  const stop = (prefill) => {
    tab = 'revoke';
    stopOf = prefill;
    panel.show(tab, stopOf);
    panel.el.scrollIntoView({ block: 'nearest' });
    panel.el.querySelector('[role="tab"][aria-selected="true"]')?.focus();
  };
  panel.show(tab, stopOf ?? undefined);
  main.append(
    h(
      'div',
      { class: 'page agents-page' },
      pageHeader({
        title: ['Hand an agent a ', em('budget'), '.'],
        sub: 'An allowance lets a program pay for things from this account without ever holding your key. It has a daily cap, an end date and a list of who it may pay.',
      }),
      h(
        'div',
        { class: 'cols-2' },
        panel.el,
        h(
          'div',
          { class: 'stack' },
          allowancesPanel(stop),
          h(
            'section',
            { class: 'panel' },
            h('h2', { class: 'panel-title' }, 'How it stays safe'),
            h(
              'ol',
              { class: 'safe-steps' },
              SAFE_STEPS.map((text) => h('li', {}, text)),
            ),
          ),
        ),
      ),
    ),
  );
}

export default agentsScreen;
