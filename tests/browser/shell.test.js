// The page shell in Chromium: boot states, the route tables, the notification rule, the flow
// hold, the rail, the demo bar and the failure paths, with the session and screens faked.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useServedBrowser, useFakes } from './shell-fixture.js';

const env = useServedBrowser();

async function open(fake, hash = '', modules = {}) {
  const page = await env.browser.newPage({ viewport: { width: 1100, height: 720 } });
  await useFakes(page, modules);
  await page.addInitScript((cfg) => {
    window.__fake = cfg;
    if (cfg.initError) window.__fake.initError = new Error(cfg.initError);
  }, fake);
  await page.goto(env.server.url + 'index.html' + hash);
  return page;
}

const ready = (page) => page.waitForSelector('#app[data-ready="1"]', { state: 'attached' });
const route = (page) => page.getAttribute('#main', 'data-route');
const state = (page) => page.getAttribute('#app', 'data-state');
const log = (page) => page.evaluate(() => window.__fake.log.slice());

test('routes follow the lock state and the hash', async () => {
  const cases = [
    // [vault state, hash, route drawn, data-state]
    [{}, '', 'welcome', 'gate'],
    [{}, '#/create', 'create', 'gate'],
    [{}, '#restore', 'restore', 'gate'],
    [{}, '#/accounts', 'welcome', 'gate'],
    [{ hasVault: true }, '#/create', 'unlock', 'gate'],
    [{ hasVault: true }, '#/settings', 'unlock', 'gate'],
    [{ hasVault: true, unlocked: true }, '#/settings?proof', 'settings', 'app'],
    [{ hasVault: true, unlocked: true }, '#settings', 'settings', 'app'],
    [{ hasVault: true, unlocked: true }, '#/welcome', 'accounts', 'app'],
    [{ hasVault: true, unlocked: true }, '#/no-such-screen', 'accounts', 'app'],
    [{ hasVault: true, unlocked: true }, '', 'accounts', 'app'],
  ];
  for (const [fake, hash, want, wantState] of cases) {
    const page = await open(fake, hash);
    await ready(page);
    const label = `${JSON.stringify(fake)} ${hash}`;
    assert.equal(await route(page), want, label);
    assert.equal(await state(page), wantState, label);
    assert.equal(await page.isVisible('#rail'), wantState === 'app', label);
    if (wantState === 'app') {
      const active = await page.$$eval('#rail a.active', (as) =>
        as.map((a) => [a.getAttribute('href'), a.getAttribute('aria-current')]),
      );
      assert.deepEqual(active, [[`#/${want}`, 'page']], label);
    }
    await page.close();
  }
});

test('boot failure shows the message and stays in the boot state', async () => {
  const page = await open({ initError: 'could not read the vault: permission denied' });
  await page.waitForSelector('.fatal');
  assert.equal(await page.textContent('.fatal h1'), 'Could not open the vault');
  assert.equal(
    await page.textContent('.fatal .lede'),
    'could not read the vault: permission denied',
  );
  assert.equal(await state(page), 'boot');
  assert.equal(await page.getAttribute('#app', 'data-ready'), null);
  assert.equal(await page.$$eval('#rail > *', (k) => k.length), 0);
  await page.close();
});

test('a vault save redraws nothing; lock and unlock return to the same screen', async () => {
  const page = await open({ hasVault: true, unlocked: true }, '#/agents');
  await ready(page);
  assert.equal(await route(page), 'agents');
  const draws = await page.evaluate(() => window.__fake.draws);
  // A save notifies with the lock state unchanged.
  await page.evaluate(() => window.__fake.notify());
  await page.evaluate(() => window.__fake.set({ vault: { v: 1 } }));
  assert.equal(await page.evaluate(() => window.__fake.draws), draws);

  await page.click('button[aria-label="Lock now"]');
  await page.waitForSelector('#main[data-route="unlock"]');
  assert.equal(await page.evaluate(() => location.hash), '#/agents');
  assert.equal(await state(page), 'gate');
  await page.evaluate(() => window.__fake.set({ unlocked: true }));
  await page.waitForSelector('#main[data-route="agents"]');
  assert.deepEqual((await log(page)).slice(-3), ['draw unlock', 'cleanup unlock', 'draw agents']);
  await page.close();
});

test('the flow hold keeps the flow on screen until it is released', async () => {
  const page = await open({}, '#/create');
  await ready(page);
  await page.evaluate(() => window.__fake.ctx.holdFlow(true));
  // The flow stores the vault, which unlocks it, in the middle of the build.
  await page.evaluate(() => window.__fake.set({ hasVault: true, unlocked: true }));
  await page.evaluate(() => {
    location.hash = '#/help';
  });
  await page.waitForFunction(() => location.hash === '#/help');
  assert.equal(await route(page), 'create');
  assert.equal(await state(page), 'gate');
  await page.evaluate(() => {
    history.replaceState(null, '', '#/accounts');
    window.__fake.ctx.holdFlow(false);
  });
  assert.equal(await route(page), 'accounts');
  assert.equal(await state(page), 'app');
  await page.close();
});

test('cancelling a held flow lands on welcome in one step', async () => {
  const page = await open({}, '#/restore');
  await ready(page);
  await page.evaluate(() => window.__fake.ctx.holdFlow(true));
  const before = await page.evaluate(() => window.__fake.draws);
  await page.evaluate(() => {
    const { ctx } = window.__fake;
    ctx.go('welcome');
    ctx.holdFlow(false);
  });
  await page.waitForFunction(() => location.hash === '#/welcome');
  assert.equal(await route(page), 'welcome');
  // Exactly one draw: the forced one at release; the hash change during the hold drew nothing.
  assert.equal(await page.evaluate(() => window.__fake.draws), before + 1);
  await page.close();
});

test('ctx.go and the active rail entry restart the screen on display', async () => {
  const page = await open({ hasVault: true, unlocked: true }, '#/guardians');
  await ready(page);
  await page.click('#rail a.active');
  await page.waitForFunction(() => window.__fake.log.length >= 3);
  assert.deepEqual(await log(page), ['draw guardians', 'cleanup guardians', 'draw guardians']);
  assert.equal(await page.evaluate(() => location.hash), '#/guardians');

  await page.evaluate(() => window.__fake.ctx.go('guardians'));
  assert.equal((await log(page)).length, 5);
  await page.evaluate(() => window.__fake.ctx.go('help'));
  await page.waitForSelector('#main[data-route="help"]');
  await page.click('#rail a[href="#/sign"]');
  await page.waitForSelector('#main[data-route="sign"]');
  await page.close();
});

test('rail shows brand, version, seed, offline chip; demo bar in every state', async () => {
  const page = await open(
    { hasVault: true, unlocked: true, demo: true, version: '0.1.0', fingerprint: 'DEADBEEF' },
    '#/sign',
  );
  await ready(page);
  assert.equal(await page.textContent('#rail .brand-version'), 'v0.1.0');
  assert.equal(await page.textContent('#rail .seed-fp'), 'DEADBEEF');
  assert.equal(await page.getAttribute('#rail .brand img', 'src'), 'img/ring-96.png');
  const nav = await page.$$eval('#rail nav[aria-label="Main"] a', (as) =>
    as.map((a) => a.textContent),
  );
  assert.deepEqual(nav, ['Accounts', 'Sign', 'Agents', 'Guardians', 'Settings', 'Help']);
  const demo = 'Demo seed, fork only. Nothing on this screen is real money.';
  assert.equal(await page.textContent('#demo-bar'), demo);
  assert.ok(await page.isVisible('#demo-bar'));

  await page.click('button[aria-label="This app has no network access. Open the offline check."]');
  await page.waitForSelector('#main[data-route="settings"]');
  assert.equal(await page.evaluate(() => location.hash), '#/settings?proof');

  await page.click('button[aria-label="Lock now"]');
  await page.evaluate(() => window.__fake.set({ hasVault: false }));
  await page.waitForSelector('#main[data-route="welcome"]');
  assert.ok(await page.isVisible('#demo-bar'));
  assert.equal(await page.textContent('#demo-bar'), demo);
  await page.close();

  const plain = await open({});
  await ready(plain);
  assert.equal(await plain.isVisible('#demo-bar'), false);
  await plain.close();
});

test('a throwing screen and an unhandled rejection are shown, the rail stays usable', async () => {
  const page = await open({ hasVault: true, unlocked: true, throwIn: 'agents' }, '#/agents');
  await ready(page);
  assert.equal(await page.textContent('#main .fatal h1'), 'Something broke');
  assert.equal(await page.textContent('#main .fatal .lede'), 'screen fell over');
  await page.click('#rail a[href="#/help"]');
  await page.waitForSelector('#main[data-route="help"] .fake-screen');

  await page.evaluate(() => {
    Promise.reject('could not save the vault: disk full');
  });
  const t = await page.waitForSelector('#toasts .toast-danger');
  assert.equal(await t.textContent(), 'could not save the vault: disk full');
  assert.equal(await route(page), 'help');
  await page.close();
});

test('the skip link moves focus to the main area without changing the route', async () => {
  const page = await open({ hasVault: true, unlocked: true }, '#/sign');
  await ready(page);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'skip');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.activeElement.id === 'main');
  assert.equal(await page.evaluate(() => location.hash), '#/sign');
  assert.equal(await route(page), 'sign');
  await page.close();
});

test('with the real session: stored vault, unlock, a save, lock', async () => {
  const page = await env.browser.newPage({ viewport: { width: 1100, height: 720 } });
  await useFakes(page, { state: false });
  await page.goto(env.server.url + 'index.html#/help');
  await ready(page);
  assert.equal(await route(page), 'welcome');
  // Store a small vault the way the session would (few derivation rounds keep the test quick).
  await page.evaluate(async () => {
    const { createVault } = await import('./js/vault.js');
    const { b64enc } = await import('./js/platform.js');
    const doc = {
      v: 1,
      seedHex: '11'.repeat(32),
      createdAt: Date.now(),
      settings: { network: 'robinhood', factory: '', implementation: '' },
      accounts: [],
    };
    const { blob } = await createVault('correct horse battery', doc, 1000);
    localStorage.setItem('quorvel.vault', b64enc(blob));
  });
  await page.reload();
  await ready(page);
  assert.equal(await route(page), 'unlock');
  assert.equal(await state(page), 'gate');

  await page.evaluate(async () => {
    const state = await import('./js/state.js');
    await state.unlock('correct horse battery');
  });
  await page.waitForSelector('#main[data-route="help"]');
  assert.equal(await state(page), 'app');
  assert.match(await page.textContent('#rail .seed-fp'), /^[0-9A-F]{8}$/);
  const draws = await page.evaluate(() => window.__fake.draws);
  await page.evaluate(async () => {
    const state = await import('./js/state.js');
    await state.saveSettings({ network: 'fork' });
  });
  assert.equal(await page.evaluate(() => window.__fake.draws), draws);
  await page.click('button[aria-label="Lock now"]');
  await page.waitForSelector('#main[data-route="unlock"]');
  assert.equal(await page.evaluate(() => location.hash), '#/help');
  await page.close();
});

test('a screen left out of the build shows its heading; one that does not load is a fault', async () => {
  const page = await open({ hasVault: true, unlocked: true }, '#/sign', {
    missing: ['sign'],
    broken: ['agents'],
  });
  await ready(page);
  assert.equal(await page.textContent('#main h1'), 'Sign');
  await page.click('#rail a[href="#/agents"]');
  await page.waitForSelector('#main[data-route="agents"] .fatal');
  assert.equal(await page.textContent('#main .fatal h1'), 'Something broke');
  await page.close();
});
