// A batch: several sends that the account makes together, all or none. Rows can be added without
// limit and removed down to none; the batch itself needs two calls or more.

import { h } from '../dom.js';
import { btn, field, iconBtn, notice, select } from '../kit.js';
import { GAS_EXECUTE, sendFields } from './send.js';
import { MESSAGES, formError } from './fields.js';

/** Gas added for every call of a batch after the first. */
export const GAS_PER_BATCH_CALL = 150000n;

const CALL_TYPES = [
  { value: 'eth', label: 'Send ETH' },
  { value: 'token', label: 'Send a token' },
];

/** The batch form: a "batch" action of the rows' calls in order. */
export function batchForm() {
  const rows = [];
  const list = h('div', { class: 'batch-rows stack' });
  const error = formError();

  const renumber = () => {
    rows.forEach((row, i) => {
      row.legend.textContent = `Call ${i + 1}`;
    });
  };

  const addRow = () => {
    let fields = sendFields('eth');
    const slot = h('div', { class: 'batch-call-fields' }, fields.el);
    const row = {
      legend: h('legend', { class: 'batch-legend' }),
      readCall: () => fields.readCall(),
    };
    const type = select({
      options: CALL_TYPES,
      value: 'eth',
      onChange: (kind) => {
        fields = sendFields(kind);
        slot.replaceChildren(fields.el);
      },
    });
    row.el = h(
      'fieldset',
      { class: 'batch-call' },
      row.legend,
      h(
        'div',
        { class: 'batch-call-head' },
        field({ label: 'Type', control: type, grow: true }),
        iconBtn({
          icon: 'trash',
          label: 'Remove this call',
          onClick: () => {
            rows.splice(rows.indexOf(row), 1);
            row.el.remove();
            renumber();
          },
        }),
      ),
      slot,
    );
    rows.push(row);
    list.append(row.el);
    renumber();
  };

  addRow();
  addRow();

  const el = h(
    'div',
    { class: 'action-form stack', data: { kind: 'batch' } },
    notice('info', 'All calls run together, or none of them do.'),
    list,
    h(
      'div',
      { class: 'row' },
      btn({ label: 'Add another call', icon: 'plus', id: 'batch-add', onClick: addRow }),
    ),
    error,
  );

  return {
    el,
    getAction() {
      const calls = rows.map((row) => row.readCall());
      const enough = calls.length >= 2;
      error.set(enough ? '' : MESSAGES.batchTwo);
      if (!enough || calls.includes(null)) return null;
      return {
        kind: 'batch',
        calls,
        gasLimit: GAS_EXECUTE + GAS_PER_BATCH_CALL * BigInt(calls.length - 1),
      };
    },
  };
}
