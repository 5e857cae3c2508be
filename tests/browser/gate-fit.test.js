// The first screens at the window's minimum size (960 x 640) and at its default (1,100 x 720), in
// a demo run (whose bar takes the foot of the window): on every gate step and on Accounts the
// heading, stepper, word grid, ring art, status lines and primary button never overlap, and the
// status lines and the primary button are in view. Along the way ten thousand characters, emoji
// and right-to-left marks are pasted into every field of these screens: no exception, the layout
// holds. Screenshots of each step at both sizes go to artefacts/fit/.

import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { closeAll } from './harness.js';
import {
  DEMO_WORDS,
  PASSWORD,
  artefact,
  checkPositions,
  closePage,
  openGate,
  settle,
  waitRoute,
} from './gate-helpers.js';

after(closeAll);

const SIZES = [
  { width: 960, height: 640 },
  { width: 1100, height: 720 },
];

const HOSTILE = {
  long: 'ж'.repeat(5_000) + 'x'.repeat(5_000),
  emoji: '🦊🔑👩‍👩‍👧 🏳️‍🌈',
  rtl: '\u202e\u200fשלום\u200e abandon \u2067عربى\u2069',
};

// The boxes the layout must keep apart, as the user sees them in the main area: each one's
// rectangle, or none when the step has no such thing on screen.
function measure(page) {
  return page.evaluate(() => {
    const main = document.getElementById('main');
    const shown = (el) => el.getClientRects().length > 0 && !el.closest('[hidden]');
    const rect = (el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    };
    const all = (sel) => [...main.querySelectorAll(sel)].filter(shown).map(rect);
    const m = main.getBoundingClientRect();
    return {
      view: { left: m.left, top: m.top, right: m.right, bottom: m.bottom },
      sideways: main.scrollWidth > main.clientWidth,
      heading: all('h1'),
      stepper: all('.stepper'),
      grid: all('.words-grid, .rw-grid'),
      ring: all('.gate-art img'),
      status: all('.rw-status, #check-msg, .build-status, .field-error'),
      primary: all('.btn-primary'),
    };
  });
}

const overlap = (a, b) =>
  Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 &&
  Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;

const inside = (r, v) =>
  r.left >= v.left - 0.5 &&
  r.right <= v.right + 0.5 &&
  r.top >= v.top - 0.5 &&
  r.bottom <= v.bottom + 0.5;

// Checks the step on screen at both sizes and saves its screenshots; the window is at the
// minimum size again afterwards.
async function checkStep(page, name, { primary = true } = {}) {
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await settle(page);
    const m = await measure(page);
    const where = `${name} at ${size.width} x ${size.height}`;
    await page.screenshot({ path: artefact(`fit/${name}-${size.width}x${size.height}.png`) });
    const boxes = ['heading', 'stepper', 'grid', 'ring', 'status', 'primary'].flatMap((kind) =>
      m[kind].map((r, i) => ({ kind: `${kind}${m[kind].length > 1 ? ` ${i + 1}` : ''}`, r })),
    );
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        assert.ok(
          !overlap(boxes[i].r, boxes[j].r),
          `${where}: ${boxes[i].kind} overlaps ${boxes[j].kind}`,
        );
      }
    }
    assert.equal(m.heading.length, 1, `${where}: one heading`);
    if (primary) assert.equal(m.primary.length, 1, `${where}: one primary button`);
    for (const kind of ['status', 'primary']) {
      for (const r of m[kind]) {
        assert.ok(inside(r, m.view), `${where}: the ${kind} is out of view (${JSON.stringify(r)})`);
      }
    }
    assert.equal(m.sideways, false, `${where}: the page scrolls sideways`);
  }
  await page.setViewportSize(SIZES[0]);
  await settle(page);
}

// Pastes `text` into the field through the real clipboard, as a user would.
async function paste(page, selector, text) {
  await page.evaluate((t) => navigator.clipboard.writeText(t), text);
  await page.focus(selector);
  await page.keyboard.press('ControlOrMeta+A');
  await page.keyboard.press('ControlOrMeta+V');
}

async function open(path) {
  const page = await openGate(path, { ...SIZES[0], reducedMotion: 'reduce' });
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  return page;
}

test('create, Accounts and unlock fit both sizes, also with hostile text in every field', async () => {
  const page = await open('?demo');
  await checkStep(page, 'welcome');

  await page.click('#welcome-create');
  await waitRoute(page, 'create');
  await checkStep(page, 'create-words');

  await page.click('#words-next');
  const positions = await checkPositions(page);
  const inputs = page.locator('.check-form input');
  await paste(page, '.check-form input >> nth=0', HOSTILE.long);
  await paste(page, '.check-form input >> nth=1', HOSTILE.emoji);
  await paste(page, '.check-form input >> nth=2', HOSTILE.rtl);
  await page.click('#check-next');
  assert.equal(await page.locator('.check-form .field-error:not([hidden])').count(), 3);
  await checkStep(page, 'create-check-wrong');
  for (let i = 0; i < 3; i++) await inputs.nth(i).fill(DEMO_WORDS[positions[i] - 1]);
  await page.click('#check-next');

  await page.waitForSelector('#password-next');
  await paste(page, 'input[name="new-password"]', HOSTILE.long);
  await paste(page, 'input[name="confirm-password"]', HOSTILE.rtl);
  await page.click('#password-next');
  assert.equal(
    await page.locator('.field-error:not([hidden])').textContent(),
    'The two passwords differ.',
  );
  await checkStep(page, 'create-password-differ');
  await page.fill('input[name="new-password"]', 'short');
  await page.click('#password-next');
  await checkStep(page, 'create-password-short');
  await page.fill('input[name="new-password"]', PASSWORD);
  await page.fill('input[name="confirm-password"]', PASSWORD);
  await page.click('#password-next');

  await page.waitForSelector('#build-done', { timeout: 120_000 });
  await checkStep(page, 'create-keys-done');
  await page.click('#build-done');
  await waitRoute(page, 'accounts');
  await page.waitForSelector('#acct-address');
  await checkStep(page, 'accounts');

  // A rotation waiting to be signed adds its notice to the panel; the rest still fits.
  await page.click('#rotate-keys');
  await page.click('#rotate-go');
  await page.waitForSelector('#build-done', { timeout: 120_000 });
  await page.click('#build-done');
  await waitRoute(page, 'sign');
  await page.click('#rail a[href="#/accounts"]');
  await page.waitForSelector('#rotation-pending');
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
  await checkStep(page, 'accounts-rotation-waiting');

  await page.click('#rail button[aria-label="Lock now"]');
  await waitRoute(page, 'unlock');
  await checkStep(page, 'unlock');
  for (const text of Object.values(HOSTILE)) {
    await paste(page, 'input[name="vault-password"]', text);
    await page.click('#unlock-go');
    await page.waitForFunction(() => !document.getElementById('unlock-go').disabled);
    assert.equal(
      await page.locator('.field-error').textContent(),
      'Wrong password, or the vault file is damaged.',
    );
  }
  await checkStep(page, 'unlock-wrong');
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test('restore fits both sizes: a typo shows at once, hostile text keeps the layout', async () => {
  const page = await open('?demo#/restore');
  await waitRoute(page, 'restore');
  await checkStep(page, 'restore-words');

  // A typo in the first cell: the moment focus leaves it, the cell and the status say so.
  await page.keyboard.type('fabrik');
  await page.keyboard.press('Tab');
  await page.waitForFunction(() =>
    document.querySelector('.rw-status').textContent.includes('Word 1'),
  );
  await checkStep(page, 'restore-words-typo');

  for (const text of Object.values(HOSTILE)) {
    await paste(page, '#rw-0', text);
    await page.focus('#rw-23');
  }
  await paste(page, '#rw-0', Array(24).fill(HOSTILE.long.slice(0, 40)).join(' '));
  await page.focus('#rw-23');
  await checkStep(page, 'restore-words-hostile');

  await paste(page, '#rw-0', DEMO_WORDS.join(' '));
  await page.waitForSelector('.rw-status.is-ok');
  await checkStep(page, 'restore-words-checksum');

  await page.click('#restore-next');
  await paste(page, 'input[name="new-password"]', HOSTILE.emoji);
  await paste(page, 'input[name="accounts-used"]', HOSTILE.long);
  await page.click('#restore-password-next');
  assert.equal(await page.locator('.field-error:not([hidden])').count(), 2);
  await checkStep(page, 'restore-password-errors');
  await page.fill('input[name="new-password"]', PASSWORD);
  await page.fill('input[name="confirm-password"]', PASSWORD);
  await page.fill('input[name="accounts-used"]', '1');
  await page.click('#restore-password-next');

  await page.waitForSelector('#build-done', { timeout: 120_000 });
  await checkStep(page, 'restore-keys-done');
  await page.click('#build-done');
  await waitRoute(page, 'accounts');
  await page.waitForSelector('#restored-note');
  await checkStep(page, 'accounts-restored');
  assert.deepEqual(page.errors, []);
  await closePage(page);
});

test('restore outside a demo run: the network choice fits beside the password errors', async () => {
  const page = await open('#/restore');
  await waitRoute(page, 'restore');
  await paste(page, '#rw-0', DEMO_WORDS.join(' '));
  await page.waitForSelector('.rw-status.is-ok');
  await page.click('#restore-next');
  await paste(page, 'input[name="new-password"]', HOSTILE.emoji);
  await paste(page, 'input[name="accounts-used"]', HOSTILE.long);
  await page.click('#restore-password-next');
  assert.equal(await page.locator('.field-error:not([hidden])').count(), 2);
  assert.equal(await page.locator('#restore-network').isVisible(), true);
  await checkStep(page, 'restore-password-network');
  assert.deepEqual(page.errors, []);
  await closePage(page);
});
