// The gate in Chromium on the built page: boot, welcome, the create flow of a demo run, unlock,
// the wipe behind "I forgot the password", dialogs and reduced motion.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { closeAll } from './harness.js';
import {
  DEMO_WORDS,
  PASSWORD,
  artefact,
  shots,
  checkPositions,
  closePage,
  createDemoVault,
  fillCreateFlow,
  openGate,
  storedVault,
  waitRoute,
  where,
} from './gate-helpers.js';

let vault = null;

after(closeAll);

describe('boot and welcome', () => {
  test('a first run boots into the welcome screen of the gate; the demo bar shows only in demo runs', async () => {
    const plain = await openGate();
    assert.deepEqual(await where(plain), { route: 'welcome', state: 'gate' });
    assert.equal(await plain.locator('#demo-bar').isHidden(), true);
    assert.equal(await plain.locator('h1').textContent(), 'Every key signs once.');
    assert.equal(await plain.locator('.gate-promises li').count(), 3);
    await shots(plain, 'gate/welcome');
    assert.deepEqual(plain.errors, []);
    await closePage(plain);

    const demo = await openGate('?demo');
    assert.equal(
      await demo.locator('#demo-bar').textContent(),
      'Demo seed, fork only. Nothing on this screen is real money.',
    );
    assert.equal(await demo.locator('#demo-bar').isVisible(), true);
    await closePage(demo);
  });

  test('a create or restore hash is honoured without a vault; anything else shows welcome', async () => {
    const page = await openGate('#/restore');
    assert.equal((await where(page)).route, 'restore');
    await page.click('#restore-back');
    await waitRoute(page, 'welcome');
    await page.evaluate(() => (location.hash = '#/accounts'));
    await waitRoute(page, 'welcome');
    await page.click('#welcome-create');
    await waitRoute(page, 'create');
    const words = await page.locator('.word-text').allTextContents();
    await page.click('#words-cancel');
    await waitRoute(page, 'welcome');
    assert.equal(await page.evaluate(() => location.hash), '#/welcome');
    // Outside a demo run every visit makes new words.
    await page.click('#welcome-create');
    await waitRoute(page, 'create');
    assert.notDeepEqual(await page.locator('.word-text').allTextContents(), words);
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });
});

describe('gate layout', () => {
  // Heading size, content column start and width, ring size and opacity, measured from the
  // laid-out page at several window sizes. The ring is min(70 % of the height, 46 % of the
  // width, 640 px) (compact: 56 %, 34 %, 460 px), but never wider than the room to the right of
  // the content, so that it never runs under the text.
  const cases = [
    { path: '', width: 1100, height: 720, title: 60, left: 77, col: 560, ring: 407, opacity: 1 },
    { path: '', width: 1100, height: 680, title: 52, left: 77, col: 560, ring: 407, opacity: 1 },
    { path: '', width: 1000, height: 720, title: 50, left: 70, col: 560, ring: 314, opacity: 0.5 },
    { path: '', width: 1600, height: 1000, title: 60, left: 96, col: 560, ring: 640, opacity: 1 },
    {
      path: '#/restore',
      width: 1100,
      height: 720,
      title: 42,
      left: 77,
      col: 640,
      ring: 327,
      opacity: 0.5,
    },
  ];
  for (const c of cases) {
    test(`${c.path || 'welcome'} at ${c.width} x ${c.height}`, async () => {
      const page = await openGate(c.path, { width: c.width, height: c.height });
      const m = await page.evaluate(() => {
        const css = (sel) => getComputedStyle(document.querySelector(sel));
        const box = (sel) => document.querySelector(sel).getBoundingClientRect();
        return {
          title: parseFloat(css('.gate-title').fontSize),
          left: box('.gate-col').left,
          col: box('.gate-col').width,
          ring: box('.gate-art img').width,
          ringLeft: box('.gate-art img').left,
          colRight: box('.gate-col').right,
          opacity: parseFloat(css('.gate-art').opacity),
        };
      });
      assert.equal(m.title, c.title);
      assert.ok(Math.abs(m.left - c.left) <= 1, `content starts at ${m.left}`);
      assert.ok(Math.abs(m.col - c.col) <= 1, `content column is ${m.col} wide`);
      assert.ok(Math.abs(m.ring - c.ring) <= 1, `ring is ${m.ring} wide`);
      assert.ok(m.ringLeft >= m.colRight, 'the ring starts right of the content');
      assert.equal(m.opacity, c.opacity);
      await closePage(page);
    });
  }
});

describe('create flow in a demo run', () => {
  test('words, check with wrong words, password rules, build with progress, then Accounts', async (t) => {
    const page = await openGate('?demo');
    await page.click('#welcome-create');
    await waitRoute(page, 'create');
    assert.deepEqual(await page.locator('.word-text').allTextContents(), DEMO_WORDS);
    assert.deepEqual(
      await page.locator('.word-num').allTextContents(),
      DEMO_WORDS.map((_, i) => String(i + 1).padStart(2, '0')),
    );
    assert.equal(
      await page.locator('.stepper [aria-current="step"] .step-name').textContent(),
      'Words',
    );
    await shots(page, 'gate/create-words');
    await page.setViewportSize({ width: 1000, height: 720 });
    assert.equal(
      await page.evaluate(
        () =>
          getComputedStyle(document.querySelector('.words-grid')).gridTemplateColumns.split(' ')
            .length,
      ),
      3,
    );
    await page.setViewportSize({ width: 1100, height: 720 });

    await page.click('#words-next');
    const positions = await checkPositions(page);
    assert.equal(positions.length, 3);
    assert.deepEqual(
      [...positions].sort((a, b) => a - b),
      positions,
    );
    assert.equal(
      await page.locator('.lede').textContent(),
      `Type the words you wrote at positions ${positions.join(', ')}.`,
    );
    assert.equal(
      await page.evaluate(
        () => document.activeElement === document.querySelector('.check-form input'),
      ),
      true,
    );
    const inputs = page.locator('.check-form input');
    // Two wrong words; the right one is typed with capitals and spaces around it.
    await inputs.nth(0).fill('zoo');
    await inputs.nth(1).fill(`  ${DEMO_WORDS[positions[1] - 1].toUpperCase()} `);
    await inputs.nth(2).fill('🦊 \u05e9\u05dc\u05d5\u05dd');
    await page.click('#check-next');
    const errors = page.locator('.check-form .field-error');
    assert.deepEqual(await errors.allTextContents(), [
      'This is not the word.',
      '',
      'This is not the word.',
    ]);
    assert.equal(
      await page.locator('#check-msg').textContent(),
      `Word ${positions[0]} and ${positions[2]} does not match. Look at your paper, or go back to see the words again.`,
    );
    await shots(page, 'gate/create-check');

    // Going back shows the same words, and the check asks the same positions.
    await page.click('#check-back');
    assert.deepEqual(await page.locator('.word-text').allTextContents(), DEMO_WORDS);
    await page.click('#words-next');
    assert.deepEqual(await checkPositions(page), positions);
    for (let i = 0; i < 3; i++) await inputs.nth(i).fill(DEMO_WORDS[positions[i] - 1]);
    await page.click('#check-next');

    await page.waitForSelector('#password-next');
    assert.equal(await page.evaluate(() => document.activeElement.name), 'new-password');
    const pwErr = page.locator('.field-error').nth(0);
    const againErr = page.locator('.field-error').nth(1);
    await page.fill('input[name="new-password"]', 'abcdefghi');
    await page.fill('input[name="confirm-password"]', 'something else');
    await page.click('#password-next');
    assert.equal(await pwErr.textContent(), 'Use at least 10 characters.');
    assert.equal(await againErr.isHidden(), true);
    await page.fill('input[name="new-password"]', 'abcdefghij');
    await page.click('#password-next');
    assert.equal(await pwErr.isHidden(), true);
    assert.equal(await againErr.textContent(), 'The two passwords differ.');
    assert.equal(await storedVault(page), null, 'nothing is stored before the build step');
    // The meter lights segments from the left as the score grows, and never blocks.
    await page.fill('input[name="new-password"]', PASSWORD);
    assert.equal(await page.locator('.pw-meter').getAttribute('data-score'), '4');
    assert.equal(await page.locator('.pw-seg.on').count(), 4);
    await page.fill('input[name="new-password"]', 'password123');
    assert.equal(await page.locator('.pw-seg.on').count(), 1);
    await page.fill('input[name="new-password"]', PASSWORD);
    await page.fill('input[name="confirm-password"]', PASSWORD);
    await shots(page, 'gate/create-password');
    await page.click('#password-next');

    // The build step: progress moves, then the done button takes focus.
    await page.waitForSelector('.build-bar');
    await page.waitForFunction(
      () => Number(document.querySelector('.build-bar').getAttribute('aria-valuenow')) > 0,
      null,
      { timeout: 120_000 },
    );
    await page.screenshot({ path: artefact('gate/create-build-1100.png') });
    await page.waitForSelector('#build-done', { timeout: 120_000 });
    assert.equal(await page.locator('.build-bar').getAttribute('aria-valuenow'), '1024');
    assert.equal(await page.locator('.build-count').textContent(), '1,024 / 1,024');
    t.diagnostic(await page.locator('.build-status').textContent());
    assert.match(
      await page.locator('.build-status').textContent(),
      /^Done in \d+\.\d s \(in-page worker\)\. Tree root stored in your vault\.$/,
    );
    assert.equal(await page.evaluate(() => document.activeElement.id), 'build-done');
    // The vault is open from here, but the hold keeps the build step on screen.
    assert.deepEqual(await where(page), { route: 'create', state: 'gate' });
    await shots(page, 'gate/create-done');
    await page.click('#build-done');
    await waitRoute(page, 'accounts');
    assert.equal((await where(page)).state, 'app');
    assert.equal(await page.locator('#acct-name').textContent(), 'Account 1');
    vault = await storedVault(page);
    assert.ok(vault);
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });
});

describe('a build that cannot be stored', () => {
  test('shows "Could not finish" with the reason; "Go back" reloads into a gate with no vault', async () => {
    const page = await openGate('?demo');
    // The browser storage refuses every write, as a full disk would.
    await page.evaluate(() => {
      Storage.prototype.setItem = () => {
        throw new Error('the storage is full');
      };
    });
    await fillCreateFlow(page);
    await page.waitForSelector('.build-status.is-bad', { timeout: 120_000 });
    assert.equal(
      await page.locator('.build-status').textContent(),
      'Could not finish: the storage is full',
    );
    assert.equal(await page.locator('#build-done').count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Go back');
    await shots(page, 'gate/create-failed');
    // Focus moving to the button never scrolls the gate sideways under the ring art.
    assert.equal(await page.evaluate(() => document.getElementById('main').scrollLeft), 0);
    await Promise.all([page.waitForEvent('load'), page.click('.build-actions button')]);
    await page.waitForSelector('#app[data-ready="1"]');
    assert.deepEqual(await where(page), { route: 'welcome', state: 'gate' });
    assert.equal(await storedVault(page), null);
    await closePage(page);
  });
});

describe('unlock', () => {
  test('a stored vault forces the unlock screen; a wrong password shows the message, the right one opens Accounts', async () => {
    if (!vault) vault = await createOnce();
    const page = await openGate('#/create', { vault });
    assert.deepEqual(await where(page), { route: 'unlock', state: 'gate' });
    assert.equal(await page.evaluate(() => document.activeElement.name), 'vault-password');
    await shots(page, 'gate/unlock');
    await page.fill('input[name="vault-password"]', 'not the password');
    await page.click('#unlock-go');
    await page.waitForFunction(
      () =>
        document.querySelector('.field-error')?.textContent !== '' &&
        !document.getElementById('unlock-go').disabled,
    );
    assert.equal(
      await page.locator('.field-error').textContent(),
      'Wrong password, or the vault file is damaged.',
    );
    assert.equal(
      await page.locator('input[name="vault-password"]').getAttribute('aria-invalid'),
      'true',
    );
    // The wrong text is selected, ready to be typed over.
    assert.equal(
      await page.evaluate(() => {
        const el = document.activeElement;
        return (
          el.name === 'vault-password' &&
          el.selectionStart === 0 &&
          el.selectionEnd === el.value.length
        );
      }),
      true,
    );
    await page.keyboard.type(PASSWORD);
    await page.keyboard.press('Enter');
    await waitRoute(page, 'accounts');
    assert.equal((await where(page)).state, 'app');
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });

  test('"I forgot the password": Escape closes the dialog and returns focus; erasing wipes and opens Restore', async () => {
    if (!vault) vault = await createOnce();
    const page = await openGate('', { vault });
    await page.focus('#forgot');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.scrim.in [role="dialog"]');
    assert.equal(
      await page.locator('[role="dialog"]').getAttribute('aria-label'),
      'Restore from your words',
    );
    await shots(page, 'gate/unlock-forgot');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('[role="dialog"]'));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'forgot');
    assert.equal((await where(page)).route, 'unlock');

    await page.click('#forgot');
    await page.click('#wipe-restore');
    await waitRoute(page, 'restore');
    assert.equal(await storedVault(page), null);
    assert.equal(await page.locator('.toast').first().textContent(), 'Vault erased');
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });
});

describe('reduced motion', () => {
  test('page entry has no movement when the system asks for reduced motion', async () => {
    const page = await openGate('', { reducedMotion: 'reduce' });
    const duration = await page.evaluate(() =>
      parseFloat(getComputedStyle(document.querySelector('.gate-col')).animationDuration),
    );
    assert.ok(duration < 0.001, `animation lasts ${duration} s`);
    await closePage(page);
  });
});

// A vault for the unlock tests when they run on their own.
async function createOnce() {
  const page = await openGate('?demo');
  const blob = await createDemoVault(page);
  await closePage(page);
  return blob;
}
