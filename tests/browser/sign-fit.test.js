// The Sign screen in Chromium at the window's smallest size (960 x 640) and at its default size
// (1,100 x 720), in a demo run whose bar takes the foot of the window. Each step is entered with
// the step before scrolled to its end, as a user leaves it, and must open at its top with its
// heading in view; then what the user needs next must be in view and not covered, as the point
// at its centre says (document.elementFromPoint): the paste box, its message and "Read request";
// the compose form's "Review"; the review's check code, its checks and the hold button (with the
// hold scrolled into view where SIGN must be typed first, the checks still beside it); on the
// hand-out "Save signed file", the code, its controls and its caption. Screenshots of every step
// go to artefacts/sign-fit/.

import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { toJson } from '../../sdk/src/index.js';
import { closeAll, openPage } from './harness.js';
import { artefact, settle, waitRoute } from './gate-helpers.js';
import {
  PASSWORD,
  accountRecord,
  framesOf,
  holdToSign,
  request,
  storedBlob,
  treeOf,
  vaultDoc,
} from './sign-helpers.js';

after(closeAll);

const SIZES = [
  { width: 960, height: 640 },
  { width: 1100, height: 720 },
];

// For each selector: is its box inside the main area (the part of the window that scrolls, above
// the demo bar), and is it what the point at its centre hits?
function seen(page, selectors) {
  return page.evaluate((list) => {
    const main = document.getElementById('main').getBoundingClientRect();
    const bar = document.getElementById('demo-bar');
    const floor = bar.hidden ? main.bottom : Math.min(main.bottom, bar.getBoundingClientRect().top);
    return Object.fromEntries(
      list.map((sel) => {
        const el = document.querySelector(sel);
        if (!el) return [sel, 'missing'];
        const r = el.getBoundingClientRect();
        const inside =
          r.top >= main.top - 0.5 &&
          r.bottom <= floor + 0.5 &&
          r.left >= main.left - 0.5 &&
          r.right <= main.right + 0.5;
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        const shown = inside && Boolean(hit) && (hit === el || el.contains(hit));
        return [sel, shown ? 'shown' : `out of view ${JSON.stringify([r.top, r.bottom, floor])}`];
      }),
    );
  }, selectors);
}

async function expectSeen(page, where, selectors) {
  const got = await seen(page, selectors);
  assert.deepEqual(got, Object.fromEntries(selectors.map((s) => [s, 'shown'])), where);
}

// The user scrolls the step to its end before leaving it.
const scrollToEnd = (page) =>
  page.evaluate(() => {
    const main = document.getElementById('main');
    main.scrollTop = main.scrollHeight;
  });

async function opensAtTop(page, where) {
  await settle(page);
  assert.equal(await page.evaluate(() => document.getElementById('main').scrollTop), 0, where);
  await expectSeen(page, where, ['.page-header h1', '.stepper']);
}

async function pasteAndRead(page, text) {
  await page.fill('#paste-box', text);
  await scrollToEnd(page);
  await page.click('#paste-go');
}

for (const size of SIZES) {
  const name = `${size.width}x${size.height}`;
  test(`every Sign step fits ${size.width} x ${size.height} above the demo bar`, async () => {
    const shot = (step) => page.screenshot({ path: artefact(`sign-fit/${step}-${name}.png`) });
    const page = await openPage('?demo', { viewport: size, reducedMotion: 'reduce' });
    const doc = vaultDoc([accountRecord(0, { gens: [0, 1] })], { network: 'fork' });
    await page.evaluate((v) => localStorage.setItem('quorvel.vault', v), storedBlob(doc));
    await page.reload();
    await page.waitForSelector('#app[data-ready="1"]');
    await page.fill('input[name="vault-password"]', PASSWORD);
    await page.click('#unlock-go');
    await waitRoute(page, 'accounts');
    assert.equal(await page.locator('#demo-bar').isVisible(), true);
    await scrollToEnd(page);
    await page.click('#rail a[href="#/sign"]');
    await waitRoute(page, 'sign');

    // Request: the panel that brings it, and what a half paste says.
    await page.click('.seg-tab[data-id="paste"]');
    await opensAtTop(page, `request at ${name}`);
    const noAction = request({ action: null });
    await pasteAndRead(page, framesOf(noAction, 120).slice(0, 1).join('\n'));
    await page.waitForSelector('#paste-msg:not([hidden])');
    assert.equal(
      await page.textContent('#paste-msg'),
      'Frames 2 and 3 of 3 are missing. Paste every line the online computer printed.',
    );
    await expectSeen(page, `request at ${name}`, ['#paste-box', '#paste-msg', '#paste-go']);
    await shot('request');

    // Compose, entered from the end of the request step.
    await pasteAndRead(page, framesOf(noAction, 120).join('\n'));
    await page.waitForSelector('#compose-review');
    await opensAtTop(page, `compose at ${name}`);
    await expectSeen(page, `compose at ${name}`, ['.compose-title', '#compose-review']);
    await shot('compose');

    // The review, entered from the end of the compose step: code, checks and hold at once.
    await page.click('.kind-btn:text-is("Cancel recovery")');
    await scrollToEnd(page);
    await page.click('#compose-review');
    await page.waitForSelector('#hold-sign');
    await opensAtTop(page, `review at ${name}`);
    await expectSeen(page, `review at ${name}`, [
      '.check-code',
      '#checks-title',
      '.checks',
      '#hold-sign',
    ]);
    await shot('review');

    // The hand-out, entered from the end of the review.
    await scrollToEnd(page);
    await holdToSign(page);
    await page.waitForSelector('#save-signed');
    await opensAtTop(page, `hand-out at ${name}`);
    await expectSeen(page, `hand-out at ${name}`, [
      '#save-signed',
      '#sign-done',
      '.handout-qr .qr-stage',
      '.handout-qr .qr-bar',
      '.handout-qr .qr-caption',
    ]);
    await shot('handout');

    // Another request while the chain has not seen that key: "Show it again" where the hold was.
    await page.click('text=Sign another');
    await page.click('.seg-tab[data-id="paste"]');
    await pasteAndRead(page, toJson(request({ nonce: 2, action: { kind: 'cancel' } })));
    await page.waitForSelector('#in-flight');
    await opensAtTop(page, `review of a key in flight at ${name}`);
    await expectSeen(page, `review of a key in flight at ${name}`, [
      '#checks-title',
      '#show-again',
    ]);
    await shot('review-in-flight');
    await page.locator('#in-flight .btn', { hasText: 'Start over' }).click();

    // A review with SIGN to type: scrolled to the hold, the checks are still beside it.
    await page.click('.seg-tab[data-id="paste"]');
    const t = treeOf(0, 1);
    await pasteAndRead(
      page,
      toJson(
        request({
          // The chain has seen the key just used: nothing is in flight.
          nonce: 2,
          nextLeaf: 1,
          action: { kind: 'rotate', newRoot: t.root, newPubSeed: t.pubSeed },
        }),
      ),
    );
    await page.waitForSelector('#sign-typed');
    await opensAtTop(page, `rotate review at ${name}`);
    await expectSeen(page, `rotate review at ${name}`, ['.check-code', '#checks-title']);
    await shot('review-rotate');
    await page.evaluate(() =>
      document.getElementById('hold-sign').scrollIntoView({ block: 'nearest' }),
    );
    await expectSeen(page, `rotate review at ${name}, scrolled to the hold`, [
      '#sign-typed',
      '#hold-sign',
      '#checks-title',
    ]);
    await shot('review-rotate-hold');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
}
