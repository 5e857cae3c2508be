// Amount text in both directions, with ethers' unit parser as an independent oracle.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import { fcOptions } from './support/seed.js';
import { parseUnits as ethersParseUnits } from 'ethers';
import { formatUnits, parseUnits } from '../src/units.js';
import { TOKENS, tokenByAddress, tokenBySymbol } from '../src/tokens.js';

const MAX = (1n << 256n) - 1n;

test('formatUnits', () => {
  const cases = [
    [1500000n, 6, '1.5'],
    [1n, 18, '0.000000000000000001'],
    [10n ** 18n, 18, '1'],
    [0n, 18, '0'],
    [0n, 0, '0'],
    [123456789n, 0, '123456789'],
    [1234500n, 2, '12345'],
    [1234501n, 2, '12345.01'],
    [MAX, 18, '115792089237316195423570985008687907853269984665640564039457.584007913129639935'],
  ];
  for (const [amount, decimals, text] of cases) {
    assert.equal(formatUnits(amount, decimals), text, `${amount} at ${decimals}`);
  }
});

test('parseUnits', () => {
  const cases = [
    [' 0.25 ', 18, 250000000000000000n],
    ['1.', 18, 10n ** 18n],
    ['1', 0, 1n],
    ['007', 2, 700n],
    ['0.000001', 6, 1n],
    ['1.500000', 6, 1500000n],
  ];
  for (const [text, decimals, amount] of cases) {
    assert.equal(parseUnits(text, decimals), amount, JSON.stringify(text));
  }
  for (const text of ['.5', '-1', '1e3', '1,000', '', ' ', '+1', '0x10', '1.2.3', '١']) {
    assert.throws(() => parseUnits(text, 18), { message: 'not a number: ' + text });
  }
  assert.throws(() => parseUnits(' -1 ', 18), { message: 'not a number:  -1 ' });
  assert.throws(() => parseUnits('0.1234567', 6), { message: 'too many decimals' });
  assert.throws(() => parseUnits('1.0', 0), { message: 'too many decimals' });
  // A decimals count that is not a whole number is the caller's bug, never read as something else.
  for (const decimals of [NaN, -1, 1.5, '18', undefined]) {
    assert.throws(() => parseUnits('1', decimals), RangeError);
    assert.throws(() => formatUnits(1n, decimals), RangeError);
  }
});

test('parseUnits agrees with ethers; formatUnits then parseUnits is the identity', () => {
  fc.assert(
    fc.property(fc.bigInt({ min: 0n, max: MAX }), fc.integer({ min: 0, max: 30 }), (n, d) => {
      const text = formatUnits(n, d);
      assert.equal(parseUnits(text, d), n);
      assert.equal(ethersParseUnits(text, d), n);
    }),
    fcOptions(),
  );
});

test('parseUnits then formatUnits gives the canonical text', () => {
  const decimal = fc
    .tuple(fc.stringMatching(/^[0-9]{1,20}$/), fc.stringMatching(/^[0-9]{0,18}$/))
    .map(([w, f]) => ({ text: f ? `${w}.${f}` : w, canon: canonical(w, f) }));
  fc.assert(
    fc.property(decimal, ({ text, canon }) =>
      assert.equal(formatUnits(parseUnits(text, 18), 18), canon),
    ),
    fcOptions(),
  );
});

function canonical(whole, fraction) {
  const w = whole.replace(/^0+(?=.)/, '');
  const f = fraction.replace(/0+$/, '');
  return f ? `${w}.${f}` : w;
}

test('token look-ups ignore case', () => {
  assert.equal(TOKENS.length, 14);
  assert.deepEqual(
    TOKENS.map((t) => t.symbol).join(' '),
    'WETH USDG TSLA NVDA AAPL GOOGL AMZN META MSFT AMD COIN MSTR PLTR SPY',
  );
  for (const t of TOKENS) assert.match(t.address, /^0x[0-9a-f]{40}$/);
  const usdg = TOKENS[1];
  for (const s of ['usdg', 'USDG', 'UsDg']) assert.equal(tokenBySymbol(s), usdg);
  for (const a of [
    usdg.address,
    usdg.address.toUpperCase().replace('0X', '0x'),
    usdg.address.toUpperCase(),
  ]) {
    assert.equal(tokenByAddress(a), usdg);
  }
  assert.equal(usdg.decimals, 6);
  for (const miss of ['ETH', '', undefined, null]) assert.equal(tokenBySymbol(miss), undefined);
  assert.equal(tokenByAddress('0x0000000000000000000000000000000000000000'), undefined);
  assert.equal(tokenByAddress(undefined), undefined);
});
