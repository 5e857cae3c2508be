// Agent allowances: granting an agent key a daily cap in one token until the end of a day, paid
// only to listed payees, and stopping such an allowance. The contract enforces the limits; these
// forms only compose the action.

import { h } from '../dom.js';
import { btn, field, input } from '../kit.js';
import { ETH } from '../vendor/tavu-sdk.js';
import {
  ETH_CHOICE,
  MESSAGES,
  addressField,
  amountField,
  formError,
  tokenSelect,
  tokenUnit,
} from './fields.js';

const DAY_MS = 86400000;
const DEFAULT_DAYS = 30;
const DAY_TEXT = /^([0-9]{4})-([0-9]{2})-([0-9]{2})$/;

/** The UTC date `days` after `nowMs` as "YYYY-MM-DD". */
export function utcDay(nowMs, days = 0) {
  return new Date(nowMs + days * DAY_MS).toISOString().slice(0, 10);
}

/**
 * The end time of an allowance that stops at the end of the day `text` ("YYYY-MM-DD", UTC): that
 * day's 23:59:59 UTC in whole seconds, as a BigInt; null when the text is not a real date of
 * that form or the moment is not after `nowMs`.
 */
export function endOfDay(text, nowMs) {
  const m = DAY_TEXT.exec(String(text ?? '').trim());
  if (!m) return null;
  const [year, month, day] = m.slice(1).map(Number);
  const at = new Date(0);
  // setUTCFullYear, unlike Date.UTC, takes years below 100 as they are.
  at.setUTCFullYear(year, month - 1, day);
  at.setUTCHours(23, 59, 59, 0);
  const real =
    at.getUTCFullYear() === year && at.getUTCMonth() === month - 1 && at.getUTCDate() === day;
  if (!real || !(at.getTime() > nowMs)) return null;
  return BigInt(at.getTime() / 1000);
}

const choiceOf = (token) =>
  !token || String(token).toLowerCase() === ETH ? ETH_CHOICE : String(token).toLowerCase();

/**
 * The allowance form: a "grant" action. `defaults` may give `agent`, `token` (an address, the
 * zero address for ether) and `payees` (addresses) to start from.
 */
export function grantForm(defaults = {}) {
  const startToken = choiceOf(defaults.token);
  const agent = addressField({
    label: 'Agent key',
    hint: "The agent's own address. It spends with its normal key, inside the limits below.",
    value: defaults.agent ?? '',
  });
  const cap = amountField({ label: 'Daily cap', showUnit: true, ...tokenUnit(startToken) });
  const token = tokenSelect({
    withEth: true,
    value: startToken,
    onChange: (value) => cap.setUnit(tokenUnit(value)),
  });
  const day = input({ type: 'date', value: utcDay(Date.now(), DEFAULT_DAYS) });
  const dayField = field({
    label: 'Ends on (UTC)',
    hint: 'The allowance stops at the end of this day.',
    control: day,
  });

  const payees = [];
  const payeeList = h('div', { class: 'payee-list stack' });
  const payeeError = formError();
  const addPayee = (value = '') => {
    const f = addressField({ label: `Payee ${payees.length + 1}`, value });
    payees.push(f);
    payeeList.append(f);
    return f;
  };
  const startPayees = Array.isArray(defaults.payees) ? defaults.payees : [];
  if (startPayees.length) startPayees.forEach((p) => addPayee(p));
  else addPayee();

  const el = h(
    'div',
    { class: 'action-form stack', data: { kind: 'grant' } },
    agent,
    h(
      'div',
      { class: 'field-pair' },
      field({ label: 'Token', control: token }),
      h('div', { class: 'field-pair-grow' }, cap),
    ),
    dayField,
    h(
      'fieldset',
      { class: 'payees' },
      h('legend', { class: 'field-label' }, 'Who the agent may pay'),
      payeeList,
      payeeError,
      btn({
        label: 'Add a payee',
        icon: 'plus',
        variant: 'quiet',
        size: 'sm',
        id: 'payee-add',
        onClick: () => addPayee().control.focus(),
      }),
    ),
  );

  return {
    el,
    getAction() {
      const who = agent.read();
      const dailyCap = cap.read();
      const endTime = endOfDay(day.value, Date.now());
      dayField.setError(endTime === null ? MESSAGES.futureDay : '');
      const to = payees.map((p) => p.read());
      const valid = to.filter((p) => p !== null);
      const twice = new Set(valid).size !== valid.length;
      payeeError.set(twice ? MESSAGES.payeeTwice : '');
      if (who === null || dailyCap === null || endTime === null) return null;
      if (valid.length !== to.length || twice) return null;
      return {
        kind: 'grant',
        agent: who,
        token: tokenUnit(token.value).address,
        dailyCap,
        endTime,
        payees: to,
      };
    },
  };
}

/**
 * The stop form: a "revoke" action. `defaults` may give the `agent` and the `token` (an address,
 * the zero address for ether) of the allowance to stop.
 */
export function revokeForm(defaults = {}) {
  const agent = addressField({ label: 'Agent key', value: defaults.agent ?? '' });
  const token = tokenSelect({ withEth: true, value: choiceOf(defaults.token) });
  const el = h(
    'div',
    { class: 'action-form stack', data: { kind: 'revoke' } },
    agent,
    field({ label: 'Token of the allowance', control: token }),
  );
  return {
    el,
    getAction() {
      const who = agent.read();
      return who && { kind: 'revoke', agent: who, token: tokenUnit(token.value).address };
    },
  };
}
