// The Scan tab with a camera: Chromium's fake capture device plays a video rendered in this test
// from a real request's QR frames, in a random order with repeats, at 10 frames a second. The
// strip fills as frames are read and the review appears once the last one is in.

import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { actionDigest } from '../../sdk/src/index.js';
import { closeAll, launchBrowser } from './harness.js';
import { artefact } from './gate-helpers.js';
import { seededRandom, shuffledWithRepeats, writeY4m } from './fake-camera.js';
import { openSign, requestOfFrames } from './sign-helpers.js';

let browser;
const dir = mkdtempSync(join(tmpdir(), 'quorvel-cam-'));
after(async () => {
  await browser?.close();
  await closeAll();
  rmSync(dir, { recursive: true, force: true });
});

test('a 12-frame request read by the camera in any order, with repeats', async (t) => {
  const seed = Number(process.env.QUORVEL_SEED ?? Date.now() % 2 ** 31);
  t.diagnostic(`seed ${seed} (QUORVEL_SEED replays it)`);
  const { req, frames } = requestOfFrames(12);
  const order = shuffledWithRepeats(frames.length, 6, seededRandom(seed));
  const video = join(dir, 'request.y4m');
  writeY4m(
    video,
    order.map((i) => frames[i]),
  );
  browser = await launchBrowser([
    '--use-fake-device-for-media-stream',
    '--use-fake-ui-for-media-stream',
    `--use-file-for-fake-video-capture=${video}`,
  ]);
  const page = await openSign(undefined, { on: browser });
  // Every change of the progress line, as the user would see it.
  await page.evaluate(() => {
    window.seen = [];
    new MutationObserver(() => {
      const text = document.querySelector('.frames-text')?.textContent;
      if (text && text !== window.seen.at(-1)) window.seen.push(text);
    }).observe(document.getElementById('main'), {
      subtree: true,
      childList: true,
      characterData: true,
    });
  });
  await page.click('#cam-start');
  await page.waitForSelector('#cam-stop:not([hidden])');
  await page.waitForFunction(() => window.seen.includes('6 of 12 frames'));
  await page.screenshot({ path: artefact('sign/0-scan-camera.png') });
  await page.waitForSelector('#sign-typed', { timeout: 60_000 });
  // The twelfth frame completes the request; the line may show it while this computer reads its
  // records of used keys, then the review takes the screen.
  const all = await page.evaluate(() => window.seen);
  const seen = all.at(-1) === '12 of 12 frames' ? all.slice(0, -1) : all;
  assert.deepEqual(
    seen,
    Array.from({ length: 11 }, (_, i) => `${i + 1} of 12 frames`),
    'one more frame each time, never a repeat counted',
  );
  const code = Buffer.from(actionDigest(req, 0)).toString('hex').slice(0, 8).toUpperCase();
  assert.equal(await page.textContent('.check-code'), `Check code ${code}`);
  assert.equal(await page.textContent('.decoded-title'), 'Batch of 1 calls, all or nothing');
  await page.context().close();
});
