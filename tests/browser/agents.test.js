// Agents and Guardians in Chromium on the built page with a real vault: allowances listed from
// the ledger's history (revoked ones gone, ended ones kept with a full bar), "Stop this agent"
// pre-filling the stop tab, the hand-over to Sign through the session, what a rejected form
// leaves behind (nothing), the last guardian setting, axe and screenshots.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { getAddress } from 'ethers';
import { closeAll } from './harness.js';
import {
  auditScreen,
  closePage,
  createDemoVault,
  openGate,
  shots,
  storedVault,
  waitRoute,
} from './gate-helpers.js';

const USDG = '0x5fc5360d0400a0fd4f2af552add042d716f1d168';
const ETH = '0x' + '0'.repeat(40);
const OTHER = '0x' + '12'.repeat(20);
const AGENT = '0x8ba1f109551bd432803012645ac136ddd64dba72';
const AGENT2 = '0xab5801a7d398351b8be11c439e05c5b3259aec9b';
const AGENT3 = '0x1db3439a222c519ab44bb1144fc28167b4fa6ee6';
const NOW = Date.parse('2030-06-15T12:00:00Z');
const DAY = 86400000;

let page;
before(async () => {
  page = await openGate('?demo');
  await createDemoVault(page);
  await page.clock.setFixedTime(NOW);
});
after(async () => {
  if (page) await closePage(page);
  await closeAll();
});

// Sets account 0's history through the page's own session, then opens `route` afresh.
async function withHistory(history, route) {
  await page.evaluate(async (rows) => {
    const state = await import('/js/state.js');
    await state.mutate((doc) => ({
      ...doc,
      accounts: doc.accounts.map((a, i) =>
        i === 0 ? { ...a, ledger: { ...a.ledger, history: rows } } : a,
      ),
    }));
    state.session.pendingAction = null;
  }, history);
  await open(route);
}

// The rail entry navigates, or restarts the screen when it is already on display.
async function open(route) {
  await page.click(`#rail a[href="#/${route}"]`);
  await waitRoute(page, route);
}

const grantRow = (at, agent, token, dailyCap, endMs, title = 'Let an agent spend') => ({
  at,
  nonce: 1,
  leaf: 1,
  generation: 0,
  kind: 'grant',
  title,
  digest: '0x' + '00'.repeat(32),
  detail: { agent, token, dailyCap, endTime: Math.floor(endMs / 1000), payees: [AGENT3] },
});
const revokeRow = (at, agent, token) => ({
  at,
  nonce: 2,
  leaf: 2,
  generation: 0,
  kind: 'revoke',
  title: 'Stop an agent',
  digest: '0x' + '00'.repeat(32),
  detail: { agent, token },
});
const guardiansRow = (at, guardians) => ({
  at,
  nonce: 3,
  leaf: 3,
  generation: 0,
  kind: 'guardians',
  title: 'Set 3 recovery guardians',
  digest: '0x' + '00'.repeat(32),
  detail: { guardians },
});

const pending = () =>
  page.evaluate(async () => {
    const { session } = await import('/js/state.js');
    const { toJson } = await import('/js/vendor/tavu-sdk.js');
    return session.pendingAction ? JSON.parse(toJson(session.pendingAction)) : null;
  });

describe('Agents', () => {
  test('lists the standing allowances: revoked ones gone, ended ones kept full', async () => {
    // Newest first, as the ledger keeps its history.
    await withHistory(
      [
        revokeRow(NOW - 1 * DAY, AGENT3, USDG),
        grantRow(NOW - 2 * DAY, AGENT2, ETH, '500000000000000000', NOW - DAY),
        grantRow(NOW - 5 * DAY, AGENT, USDG, '250000000', NOW + 5 * DAY),
        grantRow(NOW - 6 * DAY, AGENT3, USDG, '1000000', NOW + 9 * DAY),
        grantRow(NOW - 7 * DAY, AGENT, OTHER, '7', NOW + 3 * DAY),
      ],
      'agents',
    );
    const rows = await page.$$eval('#allowances > li', (lis) =>
      lis.map((li) => ({
        title: li.querySelector('.allowance-title').textContent,
        end: li.querySelector('.allowance-end').textContent,
        agent: li.querySelector('.addr').title,
        bar: li.querySelector('.time-bar').getAttribute('aria-label'),
        fill: li.querySelector('.time-fill').style.width,
      })),
    );
    assert.deepEqual(rows, [
      {
        title: '0.5 ETH a day',
        end: 'ended',
        agent: getAddress(AGENT2),
        bar: '100 percent of the allowance period has passed',
        fill: '100%',
      },
      {
        title: '250 USDG a day',
        end: 'ends 2030-06-20',
        agent: getAddress(AGENT),
        bar: '50 percent of the allowance period has passed',
        fill: '50%',
      },
      {
        title: '7 tokens a day',
        end: 'ends 2030-06-18',
        agent: getAddress(AGENT),
        bar: '70 percent of the allowance period has passed',
        fill: '70%',
      },
    ]);
    await shots(page, 'agents-allowances');
    await auditScreen(page, 'agents with allowances');
  });

  test('"Stop this agent" pre-fills the stop tab; prepared, it waits for Sign', async () => {
    const row = page.locator('#allowances > li').nth(1);
    await row.getByRole('button', { name: 'Stop this agent' }).click();
    assert.equal(
      await page.getByRole('tab', { name: 'Stop an agent' }).getAttribute('aria-selected'),
      'true',
    );
    assert.equal(await page.locator('.composer input').inputValue(), getAddress(AGENT));
    assert.equal(await page.locator('.composer select').inputValue(), USDG);
    assert.equal(await page.locator('#agents-prepare').textContent(), 'Prepare the stop');
    await shots(page, 'agents-stop');
    await auditScreen(page, 'agents stop tab');
    await page.click('#agents-prepare');
    await waitRoute(page, 'sign');
    assert.deepEqual(await pending(), {
      action: { kind: 'revoke', agent: AGENT, token: USDG },
    });
    // The tab and its prefill are kept across visits; changing tabs forgets the prefill.
    await open('agents');
    assert.equal(await page.locator('.composer input').inputValue(), getAddress(AGENT));
    await page.getByRole('tab', { name: 'Give an allowance' }).click();
    await page.getByRole('tab', { name: 'Stop an agent' }).click();
    assert.equal(await page.locator('.composer input').inputValue(), '');
  });

  test('a rejected form stays on screen and stores nothing', async () => {
    await page.getByRole('tab', { name: 'Give an allowance' }).click();
    const before = await storedVault(page);
    const waiting = await pending();
    for (const text of ['x'.repeat(10000), '\u0007\u200f', '0x' + 'AbC'.repeat(13) + 'a']) {
      for (const input of await page.locator('.composer input.mono').all()) await input.fill(text);
      await page.click('#agents-prepare');
      assert.equal(
        await page.evaluate(() => document.getElementById('main').dataset.route),
        'agents',
      );
    }
    assert.ok((await page.locator('.composer .field-error:not([hidden])').count()) >= 3);
    // The action waiting from before is neither replaced nor dropped.
    assert.deepEqual(await pending(), waiting);
    assert.equal(await storedVault(page), before);
    await shots(page, 'agents-grant-errors');
    await auditScreen(page, 'agents grant with errors');
    assert.deepEqual(page.errors, []);
  });

  test('a good allowance is handed over to Sign', async () => {
    await open('agents');
    await page.getByRole('tab', { name: 'Give an allowance' }).click();
    await page.getByLabel('Agent key').fill(getAddress(AGENT2));
    await page.getByLabel('Token', { exact: true }).selectOption(USDG);
    await page.getByLabel('Daily cap').fill('40');
    await page.getByLabel('Payee 1').fill(AGENT3);
    await page.click('#agents-prepare');
    await waitRoute(page, 'sign');
    const { action } = await pending();
    assert.deepEqual(action, {
      kind: 'grant',
      agent: AGENT2,
      token: USDG,
      dailyCap: { $big: '40000000' },
      endTime: { $big: String(Date.parse('2030-07-15T23:59:59Z') / 1000) },
      payees: [AGENT3],
    });
  });

  test('with no allowances, the empty state', async () => {
    await withHistory([], 'agents');
    assert.equal(await page.locator('.empty-title').textContent(), 'No allowances yet.');
    await shots(page, 'agents-empty');
  });
});

describe('Guardians', () => {
  test('nothing set here: the note, an empty form', async () => {
    await withHistory([], 'guardians');
    assert.equal(
      await page.locator('#guardians-none').textContent(),
      'No guardians set from here yet. Without them, a lost seed cannot be recovered.',
    );
    assert.deepEqual(
      await page.locator('.composer input.mono').evaluateAll((l) => l.map((i) => i.value)),
      ['', '', ''],
    );
    await shots(page, 'guardians-empty');
    await auditScreen(page, 'guardians');
  });

  test('the newest setting of any account prefills the form and is listed', async () => {
    const set = [AGENT, AGENT2, AGENT3];
    await withHistory(
      [guardiansRow(NOW - DAY, set), guardiansRow(NOW - 3 * DAY, [AGENT3, AGENT2, AGENT])],
      'guardians',
    );
    assert.deepEqual(
      await page.locator('.composer input.mono').evaluateAll((l) => l.map((i) => i.value)),
      set.map((a) => getAddress(a)),
    );
    assert.deepEqual(
      await page.locator('#guardian-list .addr').evaluateAll((l) => l.map((a) => a.title)),
      set.map((a) => getAddress(a)),
    );
    assert.equal(
      await page.locator('.composer-foot .fine').textContent(),
      'Last set from this computer on 2030-06-14 12:00 UTC.',
    );
    await shots(page, 'guardians-set');
  });

  test('turned off: the note, no prefill; cancelling a recovery is handed to Sign', async () => {
    await withHistory([guardiansRow(NOW - DAY, [ETH, ETH, ETH])], 'guardians');
    assert.equal(await page.locator('#guardians-none').textContent(), 'Guardians were turned off.');
    assert.equal(await page.locator('.composer input.mono').first().inputValue(), '');
    await page.getByRole('tab', { name: 'Cancel a recovery' }).click();
    assert.equal(
      await page.locator('#guardians-prepare').textContent(),
      'Prepare the cancellation',
    );
    await shots(page, 'guardians-cancel');
    await auditScreen(page, 'guardians cancel tab');
    await page.click('#guardians-prepare');
    await waitRoute(page, 'sign');
    assert.deepEqual(await pending(), { action: { kind: 'cancel' } });
    await open('guardians');
    assert.equal(
      await page.getByRole('tab', { name: 'Cancel a recovery' }).getAttribute('aria-selected'),
      'true',
    );
    await page.getByRole('tab', { name: 'Set guardians' }).click();
  });
});
