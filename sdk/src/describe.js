// Plain-words descriptions of actions for the review screen and the ledger's history: a title,
// labelled lines and warnings, and `known` false for any call the program cannot explain.

import { toHex, u256 } from './bytes.js';
import { checksumAddress } from './hash.js';
import { callOf, selectorOf } from './abi.js';
import { ETH } from './address.js';
import { tokenByAddress } from './tokens.js';
import { formatUnits } from './units.js';

const MAX_UINT = (1n << 256n) - 1n;
const ZERO_ADDRESS = '0x' + '0'.repeat(40);
const TRANSFER = toHex(selectorOf('transfer(address,uint256)')).slice(2);
const APPROVE = toHex(selectorOf('approve(address,uint256)')).slice(2);
const TOKEN_CALL = /^[0-9a-f]{136}$/;
// Dates beyond this many seconds after 1970 lie outside what the calendar form can write.
const LAST_DATE_SECONDS = 8640000000000n;
const DAY_SECONDS = 86400n;

const UNKNOWN_CALL =
  'Unknown call. Quorvel cannot explain this. Only sign it if you built it yourself.';
const UNKNOWN_TOKEN =
  'This token contract is not one of the 14 Quorvel knows by name. Check the address.';
const JUNK = 'The address field has junk in its upper bytes.';

const line = (label, value) => ({ label, value });
// A whole number in any form the encoders take; anything else fails as it does there.
const whole = (value) => BigInt(toHex(u256(value)));
const listOf = (value, name) => {
  if (!Array.isArray(value)) throw new TypeError(`${name} must be a list`);
  return value;
};
const eth = (wei) => formatUnits(wei, 18) + ' ETH';
const isEth = (address) => String(address).toLowerCase() === ETH;
const hexText = (value) => (value instanceof Uint8Array ? toHex(value) : String(value));

// The call data as bare lower-case digits; "0x" and "0X" both count as the prefix here.
function digitsOf(data) {
  const text = hexText(data ?? '').toLowerCase();
  return text.startsWith('0x') ? text.slice(2) : text;
}

function tokenLine(target, token) {
  const shown = checksumAddress(target);
  return token ? `${token.symbol} (${shown})` : shown;
}

/** Title, known flag, warnings and lines of one call { target, value, data }. */
function describeCall(call) {
  const { target, value, data } = callOf(call);
  const d = digitsOf(data);
  const wei = whole(value);
  if (d === '') {
    const amount = eth(wei);
    return {
      title: `Send ${amount}`,
      known: true,
      warnings: [],
      lines: [line('To', checksumAddress(target)), line('Amount', amount)],
    };
  }
  const selector = d.slice(0, 8);
  const token = tokenByAddress(target);
  if (TOKEN_CALL.test(d) && (selector === TRANSFER || selector === APPROVE) && wei === 0n) {
    const warnings = [];
    const first = d.slice(8, 72);
    const party = checksumAddress('0x' + first.slice(24));
    const n = BigInt('0x' + d.slice(72, 136));
    if (!/^0{24}$/.test(first.slice(0, 24))) warnings.push(JUNK);
    let amount;
    let unit;
    if (token) {
      amount = `${formatUnits(n, token.decimals)} ${token.symbol}`;
      unit = token.symbol;
    } else {
      amount = `${n} base units (unknown token)`;
      unit = 'tokens';
      warnings.push(UNKNOWN_TOKEN);
    }
    const tokenRow = line('Token', tokenLine(target, token));
    if (selector === TRANSFER) {
      return {
        title: `Send ${amount}`,
        known: true,
        warnings,
        lines: [tokenRow, line('To', party), line('Amount', amount)],
      };
    }
    const unlimited = n === MAX_UINT;
    if (unlimited) {
      warnings.push(
        `Unlimited approval: the spender can take every ${unit} this account ever holds.`,
      );
    }
    const short = `${party.slice(0, 8)}...${party.slice(-6)}`;
    return {
      title: `Let ${short} spend ${unlimited ? 'unlimited ' + unit : amount}`,
      known: true,
      warnings,
      lines: [
        tokenRow,
        line('Spender', party),
        line('Allowance', unlimited ? 'unlimited' : amount),
      ],
    };
  }
  return {
    title: 'Unknown call',
    known: false,
    warnings: [UNKNOWN_CALL],
    lines: [
      line(
        'Contract',
        token ? `${token.symbol} token (${checksumAddress(target)})` : checksumAddress(target),
      ),
      line('ETH sent', eth(wei)),
      line('Selector', '0x' + selector),
      line('Data', `${d.length / 2} bytes`),
    ],
  };
}

// "2031-05-01 23:59:59 UTC"; years past 9999 in ISO 8601's signed six-digit form.
function utcTime(seconds) {
  const s = whole(seconds);
  if (s > LAST_DATE_SECONDS) return `${s} seconds after 1970-01-01 00:00:00 UTC`;
  const iso = new Date(Number(s) * 1000).toISOString();
  return iso.slice(0, -5).replace('T', ' ') + ' UTC';
}

// What a stolen agent key could take at most: the cap on every UTC day from today to the end day.
// Counting calendar days is an upper bound whether the contract resets the cap at midnight or
// twenty-four hours after a spend.
function worstCase(a, cap, unit, decimals, nowMs) {
  if (typeof nowMs !== 'number' || !Number.isFinite(nowMs)) {
    throw new TypeError('the review time must be a number of milliseconds');
  }
  const end = whole(a.endTime);
  const now = BigInt(Math.floor(nowMs / 1000));
  const days = end < now ? 0n : end / DAY_SECONDS - now / DAY_SECONDS + 1n;
  const total = formatUnits(whole(a.dailyCap) * days, decimals);
  const n = listOf(a.payees, 'payees').length;
  const payees = n === 1 ? '1 payee' : `${n} payees`;
  return `At most ${cap} ${unit} a day to ${payees} until ${utcTime(end)}: up to ${total} ${unit} in all.`;
}

const DESCRIBE = {
  execute: (a) => describeCall(a),
  batch: (a) => {
    const calls = listOf(a.calls, 'calls').map(describeCall);
    return {
      title: `Batch of ${calls.length} calls, all or nothing`,
      known: calls.every((c) => c.known),
      warnings: calls.flatMap((c, i) => c.warnings.map((w) => `Call ${i + 1}: ${w}`)),
      lines: [
        ...calls.map((c, i) => line(`Call ${i + 1}`, c.title)),
        line(
          'Gas',
          `${whole(a.gasLimit)} for all calls together, in order: a call gets what the earlier ones leave`,
        ),
      ],
    };
  },
  rotate: (a) => ({
    title: 'Move to a fresh key tree',
    known: true,
    warnings: [
      'After this the old tree can no longer sign. The new tree comes from the same seed, so your 24 words cover it too.',
    ],
    lines: [line('New root', hexText(a.newRoot)), line('New public seed', hexText(a.newPubSeed))],
  }),
  guardians: (a) =>
    listOf(a.guardians, 'guardians').every((g) => g === ZERO_ADDRESS)
      ? {
          title: 'Turn guardians off',
          known: true,
          warnings: ['Without guardians, a lost seed cannot be recovered.'],
          lines: [],
        }
      : {
          title: 'Set 3 recovery guardians (2 of 3, 7-day wait)',
          known: true,
          warnings: [],
          lines: a.guardians.map((g, i) => line(`Guardian ${i + 1}`, checksumAddress(g))),
        },
  grant: (a, nowMs) => {
    const token = tokenByAddress(a.token);
    const [unit, decimals] = isEth(a.token)
      ? ['ETH', 18]
      : token
        ? [token.symbol, token.decimals]
        : ['tokens', 0];
    const cap = formatUnits(whole(a.dailyCap), decimals);
    return {
      title: `Let an agent spend up to ${cap} ${unit} a day`,
      known: true,
      warnings: isEth(a.token) || token ? [] : ['Unknown token: the cap is in base units.'],
      lines: [
        line('Agent key', checksumAddress(a.agent)),
        line('Daily cap', `${cap} ${unit}`),
        line('Ends', utcTime(a.endTime)),
        line('Worst case', worstCase(a, cap, unit, decimals, nowMs)),
        ...listOf(a.payees, 'payees').map((p, i) => line(`Payee ${i + 1}`, checksumAddress(p))),
      ],
    };
  },
  revoke: (a) => {
    const token = tokenByAddress(a.token);
    return {
      title: 'Stop an agent',
      known: true,
      warnings: [],
      lines: [
        line('Agent key', checksumAddress(a.agent)),
        line(
          'Token',
          isEth(a.token) ? 'ETH' : token ? `${token.symbol} token` : checksumAddress(a.token),
        ),
      ],
    };
  },
  cancel: () => ({ title: 'Cancel the guardian recovery', known: true, warnings: [], lines: [] }),
};

/**
 * Describes an action in plain words.
 * @param {object} action one of the seven kinds, with well-formed fields
 * @param {number} [nowMs] the time of the review, in ms since 1970; a grant's worst case counts
 *   the days from it to the end
 * @returns {{title: string, known: boolean, warnings: string[], lines: {label: string, value: string}[]} | null}
 *   null for an action of any other kind, which has no description
 * @throws for a number, list or address field that cannot be read: "uint256 out of range",
 *   "... must be a list", "a call must be an object", "bad address ..."; for a grant, "the review
 *   time must be a number of milliseconds"
 */
export function describeAction(action, nowMs = Date.now()) {
  const kind = action !== null && typeof action === 'object' ? action.kind : undefined;
  return Object.hasOwn(DESCRIBE, kind) ? DESCRIBE[kind](action, nowMs) : null;
}
