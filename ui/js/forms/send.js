// Sending ether or a token of the list: one call made by the account. The same fields make a
// single send and each row of a batch.

import { h } from '../dom.js';
import { field } from '../kit.js';
import { erc20TransferData } from '../vendor/tavu-sdk.js';
import { addressField, amountField, tokenSelect, tokenUnit } from './fields.js';

/** Gas limit of a single call. */
export const GAS_EXECUTE = 200000n;

const START_TOKEN = '0x5fc5360d0400a0fd4f2af552add042d716f1d168'; // USDG

/**
 * The fields of one send of `kind` "eth" or "token": { el, readCall() }, where `readCall` reads
 * every field (each showing its own message) and gives { target, value, data } or null.
 */
export function sendFields(kind) {
  const isToken = kind === 'token';
  const amount = amountField({
    label: isToken ? 'Amount' : 'Amount in ETH',
    ...(isToken ? tokenUnit(START_TOKEN) : { decimals: 18 }),
  });
  const token = isToken
    ? tokenSelect({ value: START_TOKEN, onChange: (value) => amount.setUnit(tokenUnit(value)) })
    : null;
  const to = addressField({
    label: 'Send to',
    hint: 'Check it twice. Quorvel cannot undo a send.',
  });
  const el = h(
    'div',
    { class: 'send-fields stack' },
    token ? field({ label: 'Token', control: token }) : null,
    to,
    amount,
  );
  const readCall = () => {
    const recipient = to.read();
    const value = amount.read();
    if (recipient === null || value === null) return null;
    if (!isToken) return { target: recipient, value, data: '0x' };
    return {
      target: tokenUnit(token.value).address,
      value: 0n,
      data: erc20TransferData(recipient, value),
    };
  };
  return { el, readCall };
}

/** The send form of `kind` "eth" or "token": an "execute" action of one call. */
export function sendForm(kind = 'eth') {
  const fields = sendFields(kind);
  const el = h('div', { class: 'action-form stack', data: { kind } }, fields.el);
  return {
    el,
    getAction() {
      const call = fields.readCall();
      return call && { kind: 'execute', ...call, gasLimit: GAS_EXECUTE };
    },
  };
}
