// The fields every action form is made of: the address field, the amount field, the token
// drop-down and a form-level error line. Each field reads its own text, shows its own message
// and gives the value or null; the checks themselves are pure functions beside them, so the
// wording lives in one place.

import { h, icon } from '../dom.js';
import { field, input, select } from '../kit.js';
import { isAddress } from '../rules.js';
import { ETH, TOKENS, checksumAddress, parseUnits, tokenByAddress } from '../vendor/tavu-sdk.js';

/** The messages the fields and forms show, word for word. */
export const MESSAGES = Object.freeze({
  address: 'Enter a full address: 0x and 40 hex characters.',
  capitals: 'The capital letters do not match: the address was mistyped or damaged.',
  amountZero: 'Enter an amount above zero.',
  amountDecimals: 'Too many decimal places for this token.',
  amountNumber: 'Enter a plain number, like 0.25.',
  amountTooLarge: 'That amount is too large to be sent.',
  batchTwo: 'A batch needs at least two calls. For one call, use a single send.',
  futureDay: 'Choose a day in the future.',
  payeeTwice: 'Each payee can be listed once.',
  guardiansDifferent: 'The three guardians must be three different addresses.',
  guardianZero: 'The zero address cannot be a guardian.',
});

const MAX_U256 = (1n << 256n) - 1n;

/**
 * Checks typed address text: { address } in lower case, or { error } with the field's message.
 * Mixed-case text must match the address's EIP-55 capitals; all lower or all upper case passes.
 */
export function checkAddress(text) {
  const trimmed = String(text ?? '').trim();
  if (!isAddress(trimmed)) return { error: MESSAGES.address };
  const digits = trimmed.slice(2);
  const mixed = digits !== digits.toLowerCase() && digits !== digits.toUpperCase();
  if (mixed && digits !== checksumAddress(trimmed).slice(2)) return { error: MESSAGES.capitals };
  return { address: '0x' + digits.toLowerCase() };
}

/**
 * Checks typed amount text against a token's decimals: { amount } in base units (a BigInt above
 * zero that fits the contract's 256-bit words), or { error } with the field's message. Commas
 * are thousands separators and are dropped.
 */
export function checkAmount(text, decimals) {
  let amount;
  try {
    amount = parseUnits(String(text ?? '').replace(/,/g, ''), decimals);
  } catch (e) {
    return {
      error: e?.message === 'too many decimals' ? MESSAGES.amountDecimals : MESSAGES.amountNumber,
    };
  }
  if (amount <= 0n) return { error: MESSAGES.amountZero };
  if (amount > MAX_U256) return { error: MESSAGES.amountTooLarge };
  return { amount };
}

/** The drop-down value that stands for ether in the allowance forms. */
export const ETH_CHOICE = 'ETH';

/**
 * What a token choice means: its contract address (the zero address for ether), the decimals of
 * its amounts and the symbol shown beside them. An address outside the token list counts in
 * base units of 18 decimals and is called "tokens".
 */
export function tokenUnit(choice) {
  if (choice === ETH_CHOICE) return { address: ETH, decimals: 18, symbol: 'ETH' };
  const token = tokenByAddress(choice);
  if (token) return { address: token.address, decimals: token.decimals, symbol: token.symbol };
  return { address: String(choice).toLowerCase(), decimals: 18, symbol: 'tokens' };
}

/**
 * The token drop-down: the known tokens in list order (value the address, label the symbol, two
 * spaces and the name), ether first when `withEth`. A `value` that is an address outside the
 * list gets an entry of its own, so that a prefilled choice is never silently another token.
 */
export function tokenSelect({ withEth = false, value, onChange } = {}) {
  const options = TOKENS.map((t) => ({ value: t.address, label: `${t.symbol}  ${t.name}` }));
  if (withEth) options.unshift({ value: ETH_CHOICE, label: 'ETH  Ether' });
  if (value && value !== ETH_CHOICE && isAddress(value) && !tokenByAddress(value)) {
    options.push({ value: value.toLowerCase(), label: checksumAddress(value) });
  }
  return select({
    options,
    value: value && value !== ETH_CHOICE ? String(value).toLowerCase() : value,
    onChange,
  });
}

/**
 * An address field: a labelled monospace input whose `read()` gives the address in lower case,
 * or null after showing the reason under the field.
 */
export function addressField({ label, hint, value = '', placeholder = '0x...' } = {}) {
  const control = input({ value, placeholder, mono: true, spellcheck: false });
  const el = field({ label, hint, control });
  el.read = () => {
    const { address, error } = checkAddress(control.value);
    el.setError(error);
    return address ?? null;
  };
  return el;
}

/**
 * An amount field for a token's decimals: `read()` gives base units or null after showing the
 * reason; `setUnit({ decimals, symbol })` follows a change of token. With `showUnit`, the symbol
 * sits inside the field on the right.
 */
export function amountField({ label, hint, decimals = 18, symbol = '', showUnit = false } = {}) {
  const control = input({ placeholder: '0.0', mono: true, inputmode: 'decimal' });
  const el = field({ label, hint, control });
  let places = decimals;
  let suffix = null;
  if (showUnit) {
    suffix = h('span', { class: 'input-unit mono', 'aria-hidden': 'true' }, symbol);
    const box = h('div', { class: 'input-affix' });
    control.replaceWith(box);
    box.append(control, suffix);
  }
  el.setUnit = (unit) => {
    places = unit.decimals;
    if (suffix) suffix.textContent = unit.symbol;
  };
  el.read = () => {
    const { amount, error } = checkAmount(control.value, places);
    el.setError(error);
    return amount ?? null;
  };
  return el;
}

/** A form's own error line (for rules across fields): `set(message)` shows it, '' hides it. */
export function formError() {
  const el = h('p', { class: 'field-error form-error', role: 'alert', hidden: true });
  // A warning icon beside the text, like the fields' own errors, so it never rests on colour alone.
  el.set = (message) => {
    el.replaceChildren(...(message ? [icon('warn', 14, 'field-error-icon'), message] : []));
    el.hidden = !message;
  };
  return el;
}
