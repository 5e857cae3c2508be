// The first screens with the keyboard alone, in Chromium: a demo run's create flow from the
// welcome screen to Accounts by Tab, typing and Enter only; the check step's one announcement,
// focus on the first wrong word and marks that clear as soon as a word is corrected; the password
// strength in words; the recovery words that cannot be selected or copied; focus on the new
// screen's heading after every route change, with the skip link still the first Tab stop; the
// dialogs' first focus; and unlock by keyboard.

import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { closeAll } from './harness.js';
import { DEMO_WORDS, PASSWORD, artefact, closePage, openGate, waitRoute } from './gate-helpers.js';

after(closeAll);

// What has focus: its name, else its id, else its tag and text.
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el.name || el.id || `${el.tagName.toLowerCase()}:${el.textContent.trim()}`;
  });

// Presses Tab until the element matching `selector` has focus (at most `limit` times); fails
// when it never does, so a broken Tab order shows.
async function tabTo(page, selector, limit = 20) {
  for (let i = 0; i < limit; i++) {
    if (await page.evaluate((s) => document.activeElement?.matches(s), selector)) return;
    await page.keyboard.press('Tab');
  }
  assert.fail(`Tab never reached ${selector}; focus is on ${await focused(page)}`);
}

// The first Tab stops of the page from the very top.
async function firstTabStops(page, n) {
  // Focus on the body moves the start of Tab navigation to the top of the page.
  await page.evaluate(() => {
    document.body.tabIndex = -1;
    document.body.focus();
    document.body.removeAttribute('tabindex');
  });
  const stops = [];
  for (let i = 0; i < n; i++) {
    await page.keyboard.press('Tab');
    stops.push(await focused(page));
  }
  return stops;
}

const visibleAlerts = (page) =>
  page.evaluate(
    () =>
      [...document.querySelectorAll('[role="alert"]')].filter(
        (el) => !el.hidden && el.textContent.trim() !== '',
      ).length,
  );

test('create by keyboard alone, from welcome to Accounts', async () => {
  const page = await openGate('?demo');
  // The skip link is the first stop, then the welcome screen's first button.
  assert.deepEqual(await firstTabStops(page, 2), ['a:Skip to content', 'welcome-create']);
  await page.keyboard.press('Enter');
  await waitRoute(page, 'create');

  // The words step opens at its top, with its heading announced rather than a button scrolled to.
  assert.equal(await focused(page), 'h1:Write down your words.');
  assert.equal(await page.evaluate(() => document.getElementById('main').scrollTop), 0);
  // The words go on paper only: select-all and a drag leave them out, a copy carries nothing.
  await page.keyboard.press('ControlOrMeta+A');
  assert.equal(
    await page.evaluate((w) => window.getSelection().toString().includes(w), DEMO_WORDS[0]),
    false,
  );
  const word = await page.locator('.word-text').first().boundingBox();
  await page.mouse.move(word.x + 1, word.y + word.height / 2);
  await page.mouse.down();
  await page.mouse.move(word.x + word.width - 1, word.y + word.height / 2, { steps: 5 });
  await page.mouse.up();
  assert.equal(await page.evaluate(() => window.getSelection().toString()), '');
  assert.equal(
    await page.evaluate(() => {
      const e = new ClipboardEvent('copy', { bubbles: true, cancelable: true });
      document.querySelector('.word-text').dispatchEvent(e);
      return e.defaultPrevented;
    }),
    true,
  );
  await page.evaluate(() => window.getSelection().removeAllRanges());
  await page.locator('h1').focus();

  await tabTo(page, '#words-next');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.check-form');
  const positions = (await page.locator('.check-form label').allTextContents()).map((t) =>
    Number(t.replace('Word number ', '')),
  );
  assert.equal(await focused(page), 'check-' + positions[0]);

  // Wrong first and third words: one announcement, marks with icons, focus on the first wrong.
  await page.keyboard.type('zoo');
  await page.keyboard.press('Tab');
  await page.keyboard.type(DEMO_WORDS[positions[1] - 1]);
  await page.keyboard.press('Tab');
  await page.keyboard.type('🦊');
  await page.keyboard.press('Enter');
  assert.equal(await visibleAlerts(page), 1);
  assert.equal(
    await page.locator('#check-msg').textContent(),
    `Word ${positions[0]} and ${positions[2]} does not match. Look at your paper, or go back to see the words again.`,
  );
  assert.equal(await page.locator('.check-form .field-error:not([hidden]) svg').count(), 2);
  assert.equal(await focused(page), 'check-' + positions[0]);
  await page.screenshot({ path: artefact('keyboard/create-check-wrong.png') });

  // Correcting the first word clears its mark at once, and the message names only the third.
  await page.keyboard.press('ControlOrMeta+A');
  await page.keyboard.type(DEMO_WORDS[positions[0] - 1].toUpperCase());
  assert.deepEqual(await page.locator('.check-form .field-error').allTextContents(), [
    '',
    '',
    'This is not the word.',
  ]);
  assert.equal(
    await page.locator('#check-msg').textContent(),
    `Word ${positions[2]} does not match. Look at your paper, or go back to see the words again.`,
  );
  await tabTo(page, `[name="check-${positions[2]}"]`);
  await page.keyboard.press('ControlOrMeta+A');
  await page.keyboard.type(DEMO_WORDS[positions[2] - 1]);
  assert.equal(await page.locator('#check-msg').isHidden(), true);
  await page.keyboard.press('Enter');

  // The password step: the strength in words, seen and read.
  await page.waitForSelector('#password-next');
  assert.equal(await focused(page), 'new-password');
  const level = page.locator('.pw-level');
  assert.equal(await level.getAttribute('aria-live'), 'polite');
  for (const [text, word] of [
    ['abc', 'Weak'],
    ['password123456', 'Weak'],
    ['abcdefghijklmnopqrs', 'Fair'],
    ['Abcdefghijklmn', 'Good'],
    [PASSWORD, 'Strong'],
  ]) {
    await page.keyboard.press('ControlOrMeta+A');
    await page.keyboard.type(text);
    assert.equal(await page.locator('.pw-word').textContent(), word, text);
    assert.equal(await level.textContent(), `Password strength: ${word}`);
    assert.equal(await page.locator('.pw-word').isVisible(), true);
  }
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'confirm-password');
  await page.keyboard.type(PASSWORD);
  await page.keyboard.press('Enter');

  // The build step announces its heading; its done button takes focus; Enter opens Accounts.
  await page.waitForSelector('.build-step');
  assert.equal(await focused(page), 'h1:Making your keys.');
  await page.waitForSelector('#build-done', { timeout: 120_000 });
  assert.equal(await focused(page), 'build-done');
  await page.keyboard.press('Enter');
  await waitRoute(page, 'accounts');
  assert.equal(await focused(page), 'h1:Your accounts');
  assert.deepEqual(await firstTabStops(page, 1), ['a:Skip to content']);
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test('route changes move focus to the heading; dialogs focus their field or safe action; unlock by keyboard', async () => {
  const page = await openGate('?demo#/restore');
  await waitRoute(page, 'restore');
  // The restore flow starts in its first cell.
  assert.equal(await focused(page), 'rw-0');
  for (const w of DEMO_WORDS) {
    await page.keyboard.type(w);
    await page.keyboard.press('Space');
  }
  await page.waitForSelector('.rw-status.is-ok');
  await page.locator('#rw-23').focus();
  await page.keyboard.press('Enter');
  await page.waitForSelector('#restore-password-next');
  assert.equal(await focused(page), 'new-password');
  await page.keyboard.type(PASSWORD);
  await page.keyboard.press('Tab');
  await page.keyboard.type(PASSWORD);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#build-done', { timeout: 120_000 });
  await page.keyboard.press('Enter');
  await waitRoute(page, 'accounts');
  assert.equal(await focused(page), 'h1:Your accounts');
  assert.equal(
    await page.locator('#restored-note').textContent(),
    'Only the first account was rebuilt from your words. "New account" brings the others back, in the same order and with the same addresses.',
  );

  // A rail entry chosen by keyboard: the new screen's heading has focus.
  await tabTo(page, '#rail a[href="#/help"]');
  await page.keyboard.press('Enter');
  await waitRoute(page, 'help');
  assert.match(await focused(page), /^h1:/);
  assert.deepEqual(await firstTabStops(page, 1), ['a:Skip to content']);
  await tabTo(page, '#rail a[href="#/accounts"]');
  await page.keyboard.press('Enter');
  await waitRoute(page, 'accounts');
  assert.equal(await focused(page), 'h1:Your accounts');

  // The rotation dialog: focus on its safe action, Cancel; Escape gives focus back.
  await tabTo(page, '#rotate-keys', 40);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.activeElement?.textContent === 'Cancel');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.activeElement?.id === 'rotate-keys');

  // Lock, then unlock by keyboard: focus in the password field, then on Accounts' heading.
  await tabTo(page, '#rail button[aria-label="Lock now"]', 40);
  await page.keyboard.press('Enter');
  await waitRoute(page, 'unlock');
  assert.equal(await focused(page), 'vault-password');
  await tabTo(page, '#forgot');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.activeElement?.textContent === 'Cancel');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.activeElement?.id === 'forgot');
  await page.locator('input[name="vault-password"]').focus();
  await page.keyboard.type(PASSWORD);
  await page.keyboard.press('Enter');
  await waitRoute(page, 'accounts');
  await page.waitForFunction(() => document.activeElement?.tagName === 'H1');
  assert.equal(await focused(page), 'h1:Your accounts');
  assert.deepEqual(await firstTabStops(page, 1), ['a:Skip to content']);
  assert.deepEqual(page.errors, []);
  await closePage(page);
});
