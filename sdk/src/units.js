// Token amounts: base units (BigInt) to decimal text and back, exactly, with no rounding and no
// thousands separators. Forms strip separators and word the errors for the user themselves.

import { textOf } from './bytes.js';

// Token tables hold whole numbers of places; anything else is a caller's bug, not user input.
function placesOf(decimals) {
  if (!Number.isSafeInteger(decimals) || decimals < 0) {
    throw new RangeError('decimals must be a whole number, 0 or more');
  }
  return decimals;
}

// Amounts are whole numbers: a bigint, a safe integer or its decimal digits.
function wholeOf(amount) {
  if (typeof amount === 'bigint') return amount;
  if (Number.isSafeInteger(amount) || (typeof amount === 'string' && /^-?[0-9]+$/.test(amount))) {
    return BigInt(amount);
  }
  throw new TypeError('amount must be a whole number');
}

/**
 * Writes an amount in base units as decimal text with `decimals` places, trailing zeros dropped.
 * @param {bigint|number|string} amount base units (a whole number, or its decimal digits)
 * @param {number} decimals places of the token (0 or more)
 * @returns {string} for example "1.5" for 1500000n with 6 decimals
 * @throws "amount must be a whole number"
 */
export function formatUnits(amount, decimals) {
  const places = placesOf(decimals);
  const value = wholeOf(amount);
  // Amounts are unsigned; a negative one is still shown honestly rather than as garbled digits.
  if (value < 0n) return '-' + formatUnits(-value, places);
  const digits = value.toString().padStart(places + 1, '0');
  const whole = digits.slice(0, digits.length - places);
  const fraction = digits.slice(digits.length - places).replace(/0+$/, '');
  return fraction === '' ? whole : whole + '.' + fraction;
}

const DECIMAL = /^[0-9]+(\.[0-9]*)?$/;

/**
 * Reads decimal text as an amount in base units.
 * @param {string} text digits, optionally "." and more digits; white space around it is ignored
 * @param {number} decimals places of the token (0 or more)
 * @returns {bigint} the amount in base units
 * @throws "not a number: <text>" (the text as passed) or "too many decimals"
 */
export function parseUnits(text, decimals) {
  const places = placesOf(decimals);
  const trimmed = typeof text === 'string' ? text.trim() : '';
  if (!DECIMAL.test(trimmed)) throw new Error('not a number: ' + textOf(text));
  const [whole, fraction = ''] = trimmed.split('.');
  // Trailing zeros count: "1.0" at 0 decimals claims a precision the token does not have.
  if (fraction.length > places) throw new Error('too many decimals');
  return BigInt(whole) * 10n ** BigInt(places) + BigInt(fraction.padEnd(places, '0') || '0');
}
