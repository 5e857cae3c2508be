// Accessibility pass over every gate screen and Accounts with axe-core in Chromium: no moderate,
// serious or critical violations on welcome, unlock (with its dialog), each create step and each
// restore step, and on Accounts with its notices, the meter under keyboard focus and its dialogs.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { closeAll } from './harness.js';
import {
  DEMO_WORDS,
  PASSWORD,
  checkPositions,
  closePage,
  openGate,
  settle,
  waitRoute,
} from './gate-helpers.js';

const axeSource = createRequire(import.meta.url)('axe-core').source;

after(closeAll);

// The checker goes in through the debugging protocol: the page's own policy forbids inline and
// injected scripts, and stays in force for the screens under test.
async function audit(page, name, scope = 'html') {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(axeSource);
  // Contrast is judged on the settled screen, not halfway through its fade-in.
  await settle(page);
  const result = await page.evaluate(
    (sel) => window.axe.run(document.querySelector(sel), { resultTypes: ['violations'] }),
    scope,
  );
  const serious = result.violations.filter((v) =>
    ['moderate', 'serious', 'critical'].includes(v.impact),
  );
  assert.deepEqual(
    serious.map((v) => `${name}: ${v.id} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`),
    [],
  );
}

test('welcome, create steps and the build step', async () => {
  const page = await openGate('?demo');
  await audit(page, 'welcome');
  await page.click('#welcome-create');
  await audit(page, 'create words');
  await page.click('#words-next');
  const positions = await checkPositions(page);
  await page.click('#check-next');
  await audit(page, 'create check with errors');
  const inputs = page.locator('.check-form input');
  for (let i = 0; i < 3; i++) await inputs.nth(i).fill(DEMO_WORDS[positions[i] - 1]);
  await page.click('#check-next');
  await page.fill('input[name="new-password"]', 'abc');
  await page.click('#password-next');
  await audit(page, 'create password with errors and its strength');
  await page.fill('input[name="new-password"]', PASSWORD);
  await page.fill('input[name="confirm-password"]', PASSWORD);
  await page.click('#password-next');
  await page.waitForSelector('#build-done', { timeout: 120_000 });
  await audit(page, 'create keys');
  await closePage(page);
});

test('restore steps, Accounts, then unlock and its dialog after locking', async () => {
  const page = await openGate('?demo#/restore');
  await waitRoute(page, 'restore');
  await page.keyboard.type('ab');
  await audit(page, 'restore words with suggestions');
  await page.evaluate((words) => {
    document.querySelectorAll('.rw-input').forEach((el, i) => (el.value = words[i]));
    document.getElementById('rw-23').dispatchEvent(new Event('input'));
  }, DEMO_WORDS);
  await page.fill('#rw-3', 'fabrik');
  await page.focus('#rw-0');
  await audit(page, 'restore words with a word outside the list');
  await page.fill('#rw-3', DEMO_WORDS[3]);
  await page.focus('#rw-0');
  await page.click('#restore-next');
  await page.fill('input[name="accounts-used"]', 'x');
  await page.click('#restore-password-next');
  await audit(page, 'restore password with errors');
  await page.fill('input[name="accounts-used"]', '1');
  await page.fill('input[name="new-password"]', PASSWORD);
  await page.fill('input[name="confirm-password"]', PASSWORD);
  await page.click('#restore-password-next');
  await page.waitForSelector('#build-done', { timeout: 120_000 });
  await audit(page, 'restore keys');
  await page.click('#build-done');
  await waitRoute(page, 'accounts');
  // The screen itself, with the note of the restore and the meter under keyboard focus; the
  // rail around it is the frame's own and checked with it.
  await page.waitForSelector('#restored-note');
  await page.focus('.km-canvas');
  await page.keyboard.press('ArrowRight');
  await audit(page, 'accounts', '#main');
  await page.click('#rotate-keys');
  await page.waitForSelector('.scrim.in');
  await audit(page, 'accounts rotate dialog', '#modal-root');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.scrim'));
  await page.click('#show-qr');
  await page.waitForSelector('.scrim.in');
  await audit(page, 'accounts QR dialog', '#modal-root');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.scrim'));
  await page.click('#add-account');
  await page.waitForSelector('#build-done', { timeout: 120_000 });
  await audit(page, 'accounts new account dialog', '#modal-root');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.acct-tabs');
  await audit(page, 'accounts with two accounts', '#main');
  // Locking brings the unlock screen of the vault just made.
  await page.click('#rail button[aria-label="Lock now"]');
  await waitRoute(page, 'unlock');
  await audit(page, 'unlock');
  await page.click('#forgot');
  await page.waitForSelector('.scrim.in');
  await audit(page, 'unlock forgot dialog');
  await closePage(page);
});
