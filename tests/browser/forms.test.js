// The action forms in Chromium on the built page: the field messages for addresses and amounts,
// the batch, allowance and guardian rules (dates under a fake clock), hostile text in every
// field, and each kind's action against ethers: the action built from the same typed values with
// ethers' own parsing and ABI encoding, and the digest the page signs against the one that
// tests/signed-oracle.js computes with ethers' ABI coder, sharing no code with the page.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Interface, ZeroAddress, getAddress, parseEther, parseUnits } from 'ethers';
import { fromJson } from '../../sdk/src/request.js';
import { actionDigest } from '../signed-oracle.js';
import { closeAll, openPage } from './harness.js';
import { shots } from './gate-helpers.js';

const USDG = '0x5fc5360d0400a0fd4f2af552add042d716f1d168';
const TSLA = '0x322f0929c4625ed5bad873c95208d54e1c003b2d';
const ALICE = getAddress('0x8ba1f109551bd432803012645ac136ddd64dba72');
const BOB = getAddress('0xab5801a7d398351b8be11c439e05c5b3259aec9b');
const CAROL = getAddress('0x1db3439a222c519ab44bb1144fc28167b4fa6ee6');
const M = {
  address: 'Enter a full address: 0x and 40 hex characters.',
  capitals: 'The capital letters do not match: the address was mistyped or damaged.',
  zero: 'Enter an amount above zero.',
  decimals: 'Too many decimal places for this token.',
  number: 'Enter a plain number, like 0.25.',
  tooLarge: 'That amount is too large to be sent.',
  batchTwo: 'A batch needs at least two calls. For one call, use a single send.',
  future: 'Choose a day in the future.',
  payeeTwice: 'Each payee can be listed once.',
  different: 'The three guardians must be three different addresses.',
  zeroGuardian: 'The zero address cannot be a guardian.',
};

let page;
before(async () => {
  page = await openPage();
});
after(async () => {
  await page?.context().close();
  await closeAll();
});

// A fresh form of a compose kind in the main area, kept as window.__form.
async function mount(kind, defaults) {
  await page.evaluate(
    async ({ kind, defaults }) => {
      const forms = await import('/js/forms/index.js');
      const form = forms.formForKind(kind, defaults);
      const panel = document.createElement('section');
      panel.className = 'panel';
      panel.append(form.el);
      document.getElementById('main').replaceChildren(panel);
      window.__form = form;
    },
    { kind, defaults },
  );
}

// The form's action (big integers come back as BigInt) or null, with the messages on show.
async function read() {
  const out = await page.evaluate(async () => {
    const { toJson } = await import('/js/vendor/tavu-sdk.js');
    let action;
    let thrown = null;
    try {
      action = window.__form.getAction();
    } catch (e) {
      thrown = String(e?.message ?? e);
    }
    const shown = [...document.querySelectorAll('#main .field-error')]
      .filter((e) => !e.hidden && e.textContent)
      .map((e) => e.textContent);
    return { action: action ? toJson(action) : null, shown, thrown };
  });
  assert.equal(out.thrown, null, 'getAction must not throw');
  return { action: out.action && fromJson(out.action), shown: out.shown };
}

// Fills the nth input (or select) of the form whose label reads `label`.
async function fill(label, value, nth = 0) {
  const control = page.locator('#main .field').filter({ hasText: label }).nth(nth);
  const el = control.locator('input, select').first();
  if ((await el.evaluate((e) => e.tagName)) === 'SELECT') await el.selectOption(value);
  else await el.fill(value);
}

const REQUEST = {
  v: 1,
  chainId: 4663,
  account: '0x00000000000000000000000000000000000c0ffe',
  root: '0x' + '5a'.repeat(32),
  nonce: 7n,
  deadline: 1900000000n,
  nextLeaf: 3,
};
const LEAF = 3n;
const erc20 = new Interface(['function transfer(address to, uint256 amount)']);

// The digest a second reading, sharing no code with the page, computes for the action.
const oracleDigest = (kind, values) =>
  '0x' +
  Buffer.from(actionDigest({ ...REQUEST, action: { kind, ...values } }, LEAF)).toString('hex');

// The digest the page's own library computes for the form's action in the fixed request.
async function pageDigest() {
  return page.evaluate(
    async ({ request, leaf }) => {
      const sdk = await import('/js/vendor/tavu-sdk.js');
      const req = { ...sdk.fromJson(request), action: window.__form.getAction() };
      return sdk.toHex(sdk.actionDigest(req, BigInt(leaf)));
    },
    {
      request: JSON.stringify(REQUEST, (_, v) =>
        typeof v === 'bigint' ? { $big: v.toString() } : v,
      ),
      leaf: String(LEAF),
    },
  );
}

const lower = (a) => a.toLowerCase();

describe('address and amount fields', () => {
  const wrongCapital = ALICE.replace(/[A-F]/, (c) => c.toLowerCase());
  const addressCases = [
    ['all lower case', lower(ALICE), null],
    ['EIP-55 capitals', ALICE, null],
    ['all upper case', '0x' + ALICE.slice(2).toUpperCase(), null],
    ['spaces around', `  ${ALICE}\t`, null],
    ['one wrong capital', wrongCapital, M.capitals],
    ['39 digits', lower(ALICE).slice(0, 41), M.address],
    ['41 digits', lower(ALICE) + '0', M.address],
    ['"0X" prefix', '0X' + lower(ALICE).slice(2), M.address],
    ['garbage', 'pay alice', M.address],
    ['10,000 characters', 'a'.repeat(10000), M.address],
    [
      'a control character inside',
      lower(ALICE).slice(0, 20) + '\u0007' + lower(ALICE).slice(20),
      M.address,
    ],
    ['a right-to-left mark in front', '\u200f' + lower(ALICE), M.address],
    ['empty', '', M.address],
  ];
  for (const [name, text, message] of addressCases) {
    test(`address: ${name}`, async () => {
      await mount('eth');
      await fill('Send to', text);
      await fill('Amount in ETH', '1');
      const { action, shown } = await read();
      if (message) {
        assert.equal(action, null);
        assert.deepEqual(shown, [message]);
      } else {
        assert.deepEqual(shown, []);
        assert.equal(action.target, lower(ALICE));
      }
    });
  }

  // [name, kind, text, base units or the message]
  const amountCases = [
    ['a thousands comma', 'token', '1,000.5', 1000500000n],
    ['spaces around', 'token', ' 0.25 ', 250000n],
    ['six decimals on a 6-decimal token', 'token', '0.123456', 123456n],
    ['seven decimals on a 6-decimal token', 'token', '0.1234567', M.decimals],
    ['".5"', 'token', '.5', M.number],
    ['"0"', 'token', '0', M.zero],
    ['"0.000"', 'eth', '0.000', M.zero],
    ['a minus sign', 'eth', '-1', M.number],
    ['an exponent', 'eth', '1e3', M.number],
    ['empty', 'eth', '', M.number],
    ['one wei', 'eth', '0.000000000000000001', 1n],
    ['a control character', 'eth', '1\u00002', M.number],
    ['a right-to-left mark', 'eth', '\u200f1', M.number],
    ['10,000 digits', 'eth', '9'.repeat(10000), M.tooLarge],
  ];
  for (const [name, kind, text, expected] of amountCases) {
    test(`amount: ${name}`, async () => {
      await mount(kind);
      await fill('Send to', ALICE);
      await fill(kind === 'eth' ? 'Amount in ETH' : 'Amount', text);
      const { action, shown } = await read();
      if (typeof expected === 'string') {
        assert.equal(action, null);
        assert.deepEqual(shown, [expected]);
        return;
      }
      assert.deepEqual(shown, []);
      if (kind === 'eth') assert.equal(action.value, expected);
      else assert.equal(action.data, erc20.encodeFunctionData('transfer', [ALICE, expected]));
    });
  }

  test('the amount follows the decimals of the token chosen', async () => {
    await mount('token');
    await fill('Send to', ALICE);
    await fill('Amount', '0.1234567');
    assert.deepEqual((await read()).shown, [M.decimals]);
    await fill('Token', TSLA);
    const { action, shown } = await read();
    assert.deepEqual(shown, []);
    assert.equal(action.target, TSLA);
    assert.equal(action.data, erc20.encodeFunctionData('transfer', [ALICE, 123456700000000000n]));
  });

  test('the token choices: the list in order, USDG first chosen, labels with the name', async () => {
    await mount('token');
    const options = await page.$$eval('#main select option', (os) =>
      os.map((o) => [o.value, o.textContent]),
    );
    assert.equal(options.length, 14);
    assert.deepEqual(options[1], [USDG, 'USDG  Global Dollar']);
    assert.equal(await page.$eval('#main select', (s) => s.value), USDG);
  });
});

describe('batch, allowance and guardian rules', () => {
  async function fillCall(n, kind, to, amount) {
    const row = page.locator('#main fieldset.batch-call').nth(n);
    await row.locator('select').first().selectOption(kind);
    await row.locator('.field', { hasText: 'Send to' }).locator('input').fill(to);
    await row.locator('.field', { hasText: 'Amount' }).locator('input').fill(amount);
  }

  test('batch: three calls give 500,000 gas; one call alone gives the two-calls message', async () => {
    await mount('batch');
    await page.click('#batch-add');
    await fillCall(0, 'eth', ALICE, '1');
    await fillCall(1, 'token', BOB, '2.5');
    await fillCall(2, 'eth', CAROL, '0.5');
    let { action, shown } = await read();
    assert.deepEqual(shown, []);
    assert.equal(action.gasLimit, 500000n);
    assert.equal(action.calls.length, 3);
    // Removing the first call renumbers the rest from 1.
    await page.locator('#main fieldset.batch-call').first().getByLabel('Remove this call').click();
    const legends = await page.$$eval('#main legend', (ls) => ls.map((l) => l.textContent));
    assert.deepEqual(legends, ['Call 1', 'Call 2']);
    ({ action } = await read());
    assert.equal(action.gasLimit, 350000n);
    assert.deepEqual(
      action.calls.map((c) => c.target),
      [USDG, lower(CAROL)],
    );
    await page.locator('#main fieldset.batch-call').first().getByLabel('Remove this call').click();
    ({ action, shown } = await read());
    assert.equal(action, null);
    assert.deepEqual(shown, [M.batchTwo]);
  });

  test('grant: today in UTC is valid until 23:59:59, yesterday never', async () => {
    const day = (iso) => page.clock.setFixedTime(new Date(iso));
    await day('2030-03-10T23:59:30Z');
    await mount('grant');
    assert.equal(await page.locator('#main input[type="date"]').inputValue(), '2030-04-09');
    await fill('Agent key', ALICE);
    await fill('Daily cap', '50');
    await fill('Payee 1', BOB);
    const cases = [
      ['2030-03-10T23:59:30Z', '2030-03-10', Date.UTC(2030, 2, 10, 23, 59, 59) / 1000],
      ['2030-03-10T23:59:30Z', '2030-03-09', M.future],
      ['2030-03-11T00:00:00Z', '2030-03-10', M.future],
      ['2030-03-11T00:00:00Z', '2030-03-11', Date.UTC(2030, 2, 11, 23, 59, 59) / 1000],
      ['2030-03-11T00:00:00Z', '', M.future],
    ];
    for (const [now, date, expected] of cases) {
      await day(now);
      await fill('Ends on (UTC)', date);
      const { action, shown } = await read();
      if (typeof expected === 'string') {
        assert.equal(action, null, `${now} ${date}`);
        assert.deepEqual(shown, [expected], `${now} ${date}`);
      } else {
        assert.deepEqual(shown, [], `${now} ${date}`);
        assert.equal(action.endTime, BigInt(expected), `${now} ${date}`);
      }
    }
    await page.clock.setFixedTime(new Date());
  });

  test('grant: the same payee twice, once in EIP-55 capitals; two empty payees', async () => {
    await mount('grant');
    await fill('Agent key', ALICE);
    await fill('Daily cap', '50');
    await page.click('#payee-add');
    await fill('Payee 1', lower(BOB));
    await fill('Payee 2', BOB);
    let { action, shown } = await read();
    assert.equal(action, null);
    assert.deepEqual(shown, [M.payeeTwice]);
    await fill('Payee 1', '');
    await fill('Payee 2', '');
    ({ action, shown } = await read());
    assert.equal(action, null);
    assert.deepEqual(shown, [M.address, M.address]);
  });

  test('grant: the cap follows the token and shows its symbol in the field', async () => {
    await mount('grant');
    const unit = () => page.locator('#main .input-unit').textContent();
    assert.equal(await unit(), 'ETH');
    await fill('Token', USDG);
    assert.equal(await unit(), 'USDG');
    await fill('Agent key', ALICE);
    await fill('Daily cap', '1,500.25');
    await fill('Payee 1', BOB);
    const { action } = await read();
    assert.equal(action.token, USDG);
    assert.equal(action.dailyCap, 1500250000n);
  });

  test('guardians: twice the same, the zero address, and the off box', async () => {
    await mount('guardians');
    await fill('Guardian 1', ALICE);
    await fill('Guardian 2', lower(ALICE));
    await fill('Guardian 3', BOB);
    let { action, shown } = await read();
    assert.equal(action, null);
    assert.deepEqual(shown, [M.different]);
    await fill('Guardian 2', ZeroAddress);
    ({ action, shown } = await read());
    assert.equal(action, null);
    assert.deepEqual(shown, [M.zeroGuardian]);
    await fill('Guardian 2', 'not an address');
    await page.check('#guardians-off');
    assert.equal(await page.locator('#main input.mono:disabled').count(), 3);
    ({ action, shown } = await read());
    assert.deepEqual(shown, []);
    assert.deepEqual(action, {
      kind: 'guardians',
      guardians: [ZeroAddress, ZeroAddress, ZeroAddress],
    });
    // The text stays while the box is ticked.
    assert.equal(await page.locator('#main input.mono').nth(1).inputValue(), 'not an address');
    await page.uncheck('#guardians-off');
    assert.equal(await page.locator('#main input.mono:disabled').count(), 0);
  });

  test('stop: prefilled agent and token, also a token outside the list', async () => {
    const other = '0x' + '12'.repeat(20);
    for (const [token, shownToken] of [
      [ZeroAddress, 'ETH'],
      [USDG, USDG],
      [other, other],
    ]) {
      await mount('revoke', { agent: lower(ALICE), token });
      assert.equal(await page.$eval('#main select', (s) => s.value), shownToken);
      const { action } = await read();
      assert.deepEqual(action, { kind: 'revoke', agent: lower(ALICE), token });
    }
  });

  test('every field given hostile text: field messages only, never an exception', async () => {
    const hostile = ['x'.repeat(10000), '\u0000\u0001\u001f', '\u202e0x1234\u202c', '<b>', '١٢٣'];
    for (const kind of ['eth', 'token', 'batch', 'grant', 'revoke', 'guardians']) {
      for (const text of hostile) {
        await mount(kind);
        const inputs = page.locator('#main input:not([type="checkbox"]):not([type="date"])');
        for (let i = 0; i < (await inputs.count()); i++) await inputs.nth(i).fill(text);
        const { action, shown } = await read();
        assert.equal(action, null, kind);
        assert.ok(shown.length > 0, kind);
      }
    }
    assert.deepEqual(page.errors, []);
  });
});

describe('each kind against ethers', () => {
  // [compose id, fill the form, the values as ethers reads them, the action kind]
  const cases = [
    [
      'eth',
      async () => {
        await fill('Send to', ALICE);
        await fill('Amount in ETH', '1,234.000000000000000001');
      },
      () => ({
        target: ALICE,
        value: parseEther('1234.000000000000000001'),
        data: '0x',
        gasLimit: 200000n,
      }),
      'execute',
    ],
    [
      'token',
      async () => {
        await fill('Token', USDG);
        await fill('Send to', BOB);
        await fill('Amount', '25.5');
      },
      () => ({
        target: USDG,
        value: 0n,
        data: erc20.encodeFunctionData('transfer', [BOB, parseUnits('25.5', 6)]),
        gasLimit: 200000n,
      }),
      'execute',
    ],
    [
      'batch',
      async () => {
        const rows = page.locator('#main fieldset.batch-call');
        await rows.nth(0).locator('.field', { hasText: 'Send to' }).locator('input').fill(ALICE);
        await rows.nth(0).locator('.field', { hasText: 'Amount' }).locator('input').fill('0.5');
        await rows.nth(1).locator('select').first().selectOption('token');
        await rows.nth(1).locator('select').nth(1).selectOption(TSLA);
        await rows.nth(1).locator('.field', { hasText: 'Send to' }).locator('input').fill(CAROL);
        await rows.nth(1).locator('.field', { hasText: 'Amount' }).locator('input').fill('3');
      },
      () => ({
        calls: [
          { target: ALICE, value: parseEther('0.5'), data: '0x' },
          {
            target: TSLA,
            value: 0n,
            data: erc20.encodeFunctionData('transfer', [CAROL, parseUnits('3', 18)]),
          },
        ],
        gasLimit: 350000n,
      }),
      'batch',
    ],
    [
      'grant',
      async () => {
        await fill('Agent key', ALICE);
        await fill('Token', USDG);
        await fill('Daily cap', '100');
        await fill('Ends on (UTC)', '2031-05-01');
        await fill('Payee 1', BOB);
        await page.click('#payee-add');
        await fill('Payee 2', CAROL);
      },
      () => ({
        agent: ALICE,
        token: USDG,
        dailyCap: parseUnits('100', 6),
        endTime: BigInt(Date.parse('2031-05-01T23:59:59Z') / 1000),
        payees: [BOB, CAROL],
      }),
      'grant',
    ],
    [
      'revoke',
      async () => {
        await fill('Agent key', ALICE);
        await fill('Token of the allowance', 'ETH');
      },
      () => ({ agent: ALICE, token: ZeroAddress }),
      'revoke',
    ],
    [
      'guardians',
      async () => {
        await fill('Guardian 1', ALICE);
        await fill('Guardian 2', BOB);
        await fill('Guardian 3', CAROL);
      },
      () => ({ guardians: [ALICE, BOB, CAROL] }),
      'guardians',
    ],
    ['cancel', async () => {}, () => ({}), 'cancel'],
  ];

  // ethers' values in the page's representation: lower-case addresses.
  const lowered = (v) =>
    typeof v === 'string' && /^0x[0-9a-fA-F]{40}$/.test(v)
      ? v.toLowerCase()
      : Array.isArray(v)
        ? v.map(lowered)
        : v && typeof v === 'object' && typeof v !== 'bigint'
          ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, lowered(x)]))
          : v;

  for (const [id, fillForm, values, kind] of cases) {
    test(`${id}: the action and its digest agree with ethers`, async () => {
      await mount(id);
      await fillForm();
      const { action, shown } = await read();
      assert.deepEqual(shown, []);
      const expected = values();
      assert.deepEqual(action, { kind, ...lowered(expected) });
      assert.equal(await pageDigest(), oracleDigest(kind, expected));
    });
  }

  test('every form, empty and with its messages, for a look by eye', async () => {
    for (const { id } of await page.evaluate(
      async () => (await import('/js/forms/index.js')).COMPOSE_KINDS,
    )) {
      await mount(id);
      await shots(page, `form-${id}`);
      await read();
      await shots(page, `form-${id}-errors`);
    }
  });

  test('COMPOSE_KINDS lists the seven kinds in order; an unknown id gives the cancel form', async () => {
    const kinds = await page.evaluate(async () => {
      const forms = await import('/js/forms/index.js');
      return {
        list: forms.COMPOSE_KINDS.map((k) => [k.id, k.label]),
        unknown: forms.formForKind('nonsense').getAction(),
      };
    });
    assert.deepEqual(kinds.list, [
      ['eth', 'Send ETH'],
      ['token', 'Send a token'],
      ['batch', 'Batch'],
      ['grant', 'Agent allowance'],
      ['revoke', 'Stop an agent'],
      ['guardians', 'Guardians'],
      ['cancel', 'Cancel recovery'],
    ]);
    assert.deepEqual(kinds.unknown, { kind: 'cancel' });
  });
});
