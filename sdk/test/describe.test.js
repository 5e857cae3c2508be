// Plain-words descriptions. Token call data comes from ethers' ABI encoder and addresses are shown
// in the casing ethers' getAddress gives, so neither side of a comparison is this library's own.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Interface, formatUnits as ethersUnits, getAddress } from 'ethers';
import { describeAction } from '../src/describe.js';

const erc20 = new Interface([
  'function transfer(address to, uint256 amount)',
  'function approve(address spender, uint256 amount)',
]);
const MAX = (1n << 256n) - 1n;
const USDG = '0x5fc5360d0400a0fd4f2af552add042d716f1d168';
const TSLA = '0x322f0929c4625ed5bad873c95208d54e1c003b2d';
const OTHER_TOKEN = '0x1111111111111111111111111111111111111111';
const BOB = '0x8ba1f109551bd432803012645ac136ddd64dba72';
const SPENDER = '0xd8da6bf26964af9d7eed9e10e5a50c5a7e8b1b10';
const ZERO = '0x' + '0'.repeat(40);
const UNKNOWN_CALL =
  'Unknown call. Quorvel cannot explain this. Only sign it if you built it yourself.';
const UNKNOWN_TOKEN =
  'This token contract is not one of the 14 Quorvel knows by name. Check the address.';
const execute = (target, value, data) => ({
  kind: 'execute',
  target,
  value,
  data,
  gasLimit: 200000n,
});
const transfer = (to, n) => erc20.encodeFunctionData('transfer', [to, n]);
const approve = (to, n) => erc20.encodeFunctionData('approve', [to, n]);
const labels = (d) => d.lines.map((l) => `${l.label}=${l.value}`);

test('ether sends: empty data in any prefix case', () => {
  for (const data of ['0x', '0X', '', new Uint8Array()]) {
    assert.deepEqual(describeAction(execute(BOB, 0n, data)), {
      title: 'Send 0 ETH',
      known: true,
      warnings: [],
      lines: [
        { label: 'To', value: getAddress(BOB) },
        { label: 'Amount', value: '0 ETH' },
      ],
    });
  }
  assert.equal(describeAction(execute(BOB, 1234500000000000000n, '0x')).title, 'Send 1.2345 ETH');
});

test('known token transfer and approvals', () => {
  const send = describeAction(execute(USDG, 0n, transfer(BOB, 1500000n)));
  assert.deepEqual(send, {
    title: 'Send 1.5 USDG',
    known: true,
    warnings: [],
    lines: [
      { label: 'Token', value: `USDG (${getAddress(USDG)})` },
      { label: 'To', value: getAddress(BOB) },
      { label: 'Amount', value: '1.5 USDG' },
    ],
  });
  const short = `${getAddress(SPENDER).slice(0, 8)}...${getAddress(SPENDER).slice(-6)}`;
  const some = describeAction(
    execute(TSLA.toUpperCase().replace('0X', '0x'), 0n, approve(SPENDER, 25n * 10n ** 17n)),
  );
  assert.equal(some.title, `Let ${short} spend 2.5 TSLA`);
  assert.deepEqual(some.warnings, []);
  assert.deepEqual(labels(some), [
    `Token=TSLA (${getAddress(TSLA)})`,
    `Spender=${getAddress(SPENDER)}`,
    'Allowance=2.5 TSLA',
  ]);
  const all = describeAction(
    execute(TSLA, 0n, approve(SPENDER, MAX).toUpperCase().replace('0X', '0x')),
  );
  assert.equal(all.title, `Let ${short} spend unlimited TSLA`);
  assert.deepEqual(all.warnings, [
    'Unlimited approval: the spender can take every TSLA this account ever holds.',
  ]);
  assert.equal(all.lines[2].value, 'unlimited');
});

test('token calls on an unknown contract, with junk in the address word', () => {
  const send = describeAction(execute(OTHER_TOKEN, 0n, transfer(BOB, 1500000n)));
  assert.equal(send.title, 'Send 1500000 base units (unknown token)');
  assert.deepEqual(send.warnings, [UNKNOWN_TOKEN]);
  assert.equal(send.lines[0].value, getAddress(OTHER_TOKEN));
  const junk = approve(SPENDER, MAX).replace(/^(0x.{8})0{24}/, '$1' + 'ff'.repeat(12));
  const all = describeAction(execute(OTHER_TOKEN, 0n, junk));
  assert.equal(all.title.endsWith(' spend unlimited tokens'), true);
  assert.deepEqual(all.warnings, [
    'The address field has junk in its upper bytes.',
    UNKNOWN_TOKEN,
    'Unlimited approval: the spender can take every tokens this account ever holds.',
  ]);
  assert.equal(all.lines[1].value, getAddress(SPENDER));
});

test('what is not exactly a token call is an unknown call', () => {
  const data = transfer(BOB, 5n);
  for (const action of [
    execute(USDG, 1n, data), // also sends ether
    execute(USDG, 0n, data + '0'), // one digit longer
    execute(USDG, 0n, data + '00'),
    execute(USDG, 0n, data.slice(0, -2)),
    execute(USDG, 0n, '0x23b872dd' + data.slice(10)), // transferFrom's selector
  ]) {
    const d = describeAction(action);
    assert.equal(d.known, false, action.data);
    assert.deepEqual(d.warnings, [UNKNOWN_CALL]);
    assert.equal(d.title, 'Unknown call');
  }
  assert.deepEqual(labels(describeAction(execute(USDG, 10n ** 18n, data))), [
    `Contract=USDG token (${getAddress(USDG)})`,
    'ETH sent=1 ETH',
    'Selector=0xa9059cbb',
    'Data=68 bytes',
  ]);
  assert.equal(describeAction(execute(BOB, 0n, '0xdeadbeef01')).lines[0].value, getAddress(BOB));
});

test('a batch is known only when every call is; warnings carry the call number', () => {
  const d = describeAction({
    kind: 'batch',
    calls: [
      { target: BOB, value: 10n ** 18n, data: '0x' },
      { target: OTHER_TOKEN, value: 0n, data: '0x12345678' },
    ],
    gasLimit: 300000n,
  });
  assert.deepEqual(d, {
    title: 'Batch of 2 calls, all or nothing',
    known: false,
    warnings: ['Call 2: ' + UNKNOWN_CALL],
    lines: [
      { label: 'Call 1', value: 'Send 1 ETH' },
      { label: 'Call 2', value: 'Unknown call' },
      {
        label: 'Gas',
        value: '300000 for all calls together, in order: a call gets what the earlier ones leave',
      },
    ],
  });
  assert.equal(describeAction({ kind: 'batch', calls: [], gasLimit: 0n }).known, true);
});

test('the other kinds', () => {
  const root = '0x' + 'ab'.repeat(32);
  const pubSeed = '0x' + 'CD'.repeat(32);
  const rotate = describeAction({ kind: 'rotate', newRoot: root, newPubSeed: pubSeed });
  assert.equal(rotate.title, 'Move to a fresh key tree');
  assert.deepEqual(labels(rotate), [`New root=${root}`, `New public seed=${pubSeed}`]);
  assert.equal(rotate.warnings.length, 1);

  const off = describeAction({ kind: 'guardians', guardians: [ZERO, ZERO, ZERO] });
  assert.deepEqual(off, {
    title: 'Turn guardians off',
    known: true,
    warnings: ['Without guardians, a lost seed cannot be recovered.'],
    lines: [],
  });
  const on = describeAction({ kind: 'guardians', guardians: [BOB, ZERO, SPENDER] });
  assert.equal(on.title, 'Set 3 recovery guardians (2 of 3, 7-day wait)');
  assert.deepEqual(labels(on), [
    `Guardian 1=${getAddress(BOB)}`,
    `Guardian 2=${ZERO}`,
    `Guardian 3=${getAddress(SPENDER)}`,
  ]);

  const revoke = (token) => describeAction({ kind: 'revoke', agent: BOB, token }).lines[1].value;
  assert.deepEqual(
    [revoke(ZERO), revoke(USDG.toUpperCase().replace('0X', '0x')), revoke(OTHER_TOKEN)],
    ['ETH', 'USDG token', getAddress(OTHER_TOKEN)],
  );
  assert.deepEqual(describeAction({ kind: 'cancel' }), {
    title: 'Cancel the guardian recovery',
    known: true,
    warnings: [],
    lines: [],
  });
  for (const action of [{ kind: 'mint' }, { kind: 'toString' }, null, undefined, 'execute']) {
    assert.equal(describeAction(action), null);
  }
});

test('grants: cap units, end times and payees', () => {
  const grant = (token, dailyCap, endTime, payees = []) =>
    describeAction({ kind: 'grant', agent: SPENDER, token, dailyCap, endTime, payees });
  const eth = describeAction(
    {
      kind: 'grant',
      agent: SPENDER,
      token: ZERO,
      dailyCap: 5n * 10n ** 17n,
      endTime: 1935446399n,
      payees: [BOB, OTHER_TOKEN],
    },
    Date.parse('2031-04-29T10:00:00Z'),
  );
  assert.deepEqual(eth, {
    title: 'Let an agent spend up to 0.5 ETH a day',
    known: true,
    warnings: [],
    lines: [
      { label: 'Agent key', value: getAddress(SPENDER) },
      { label: 'Daily cap', value: '0.5 ETH' },
      { label: 'Ends', value: '2031-05-01 23:59:59 UTC' },
      {
        label: 'Worst case',
        value:
          'At most 0.5 ETH a day to 2 payees until 2031-05-01 23:59:59 UTC: up to 1.5 ETH in all.',
      },
      { label: 'Payee 1', value: getAddress(BOB) },
      { label: 'Payee 2', value: getAddress(OTHER_TOKEN) },
    ],
  });
  assert.equal(grant(USDG, 250000000n, 0n).title, 'Let an agent spend up to 250 USDG a day');
  const unknown = grant(OTHER_TOKEN, 10n ** 18n, 0n);
  assert.equal(unknown.title, `Let an agent spend up to ${10n ** 18n} tokens a day`);
  assert.deepEqual(unknown.warnings, ['Unknown token: the cap is in base units.']);
  const ends = (t) => grant(ZERO, 0n, t).lines[2].value;
  assert.equal(ends(0n), '1970-01-01 00:00:00 UTC');
  assert.equal(ends(253402300800n), '+010000-01-01 00:00:00 UTC');
  assert.equal(ends(8640000000000n), '+275760-09-13 00:00:00 UTC');
  assert.match(ends(8640000000001n), /^8640000000001 /);
  assert.match(ends(MAX), new RegExp(`^${MAX} `));
});

test('grants: the worst case counts every UTC day from the review to the end', () => {
  // A naive count: step through the calendar one UTC day at a time.
  const naiveDays = (nowMs, endSeconds) => {
    const endMs = endSeconds * 1000;
    if (endMs < Math.floor(nowMs / 1000) * 1000) return 0;
    let days = 0;
    for (let d = new Date(nowMs); ; d = new Date(d.getTime() + 86400000)) {
      days += 1;
      if (d.toISOString().slice(0, 10) === new Date(endMs).toISOString().slice(0, 10)) return days;
    }
  };
  const worst = (token, cap, endTime, nowIso, payees = [BOB]) =>
    describeAction(
      { kind: 'grant', agent: SPENDER, token, dailyCap: cap, endTime, payees },
      Date.parse(nowIso),
    ).lines.find((l) => l.label === 'Worst case').value;
  const end = BigInt(Date.parse('2030-04-09T23:59:59Z') / 1000);
  const cases = [
    ['2030-03-10T23:59:30Z', USDG, 250000000n, 'USDG', 6],
    ['2030-03-11T00:00:00Z', USDG, 250000000n, 'USDG', 6],
    ['2030-04-09T23:59:59Z', ZERO, 10n ** 18n, 'ETH', 18],
    ['2030-04-10T00:00:00Z', ZERO, 10n ** 18n, 'ETH', 18],
    ['2030-04-09T12:00:00Z', OTHER_TOKEN, 7n, 'tokens', 0],
  ];
  for (const [now, token, cap, unit, decimals] of cases) {
    const days = BigInt(naiveDays(Date.parse(now), Number(end)));
    // ethers writes whole amounts with ".0"; the description does not.
    const units = (n) => ethersUnits(n, decimals).replace(/\.0$/, '');
    assert.equal(
      worst(token, cap, end, now),
      `At most ${units(cap)} ${unit} a day to 1 payee until 2030-04-09 23:59:59 UTC: up to ${units(cap * days)} ${unit} in all.`,
      now,
    );
  }
  assert.match(worst(USDG, 250000000n, end, '2030-03-10T23:59:30Z'), /up to 7750 USDG in all/);
  assert.match(worst(USDG, 1n, end, '2030-04-10T00:00:00Z', []), /to 0 payees .*up to 0 USDG/);
  // The largest end time and cap still give a sentence.
  assert.match(worst(ZERO, MAX, MAX, '2030-01-01T00:00:00Z'), /^At most .* in all\.$/);
});
