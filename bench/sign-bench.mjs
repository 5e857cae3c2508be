// Benchmarks of the Sign screen:
//   xvfb-run -a node bench/sign-bench.mjs
// camera_decode_ms_720: one decode pass of the camera scanner (scale to 720 px, read the pixels,
// jsQR) over a 1,280 x 720 camera picture holding a full-size frame, in Chromium.
// scan_12_frames_s: Chromium's fake camera plays a 12-frame request at 10 frames a second, in a
// random order with repeats; the time from the camera running to the review on screen.
// sign_confirm_to_handout_ms: in the real program with reduced motion, from the hold's
// confirmation to the first QR frame of the hand-out painted on screen.
// Needs the page assembled and the test build of the program (QUORVEL_UI_DIR and QUORVEL_BINARY as
// for the tests; by default build-test/). Figures only: nothing here passes or fails.

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { printFigures } from './figures.js';

const root = fileURLToPath(new URL('..', import.meta.url));
process.env.QUORVEL_UI_DIR ??= join(root, 'build-test/ui');
process.env.QUORVEL_BINARY ??= join(root, 'build-test/quorvel');

const { closeAll, launchBrowser, openPage } = await import('../tests/browser/harness.js');
const { seededRandom, shuffledWithRepeats, writeY4m } =
  await import('../tests/browser/fake-camera.js');
const helpers = await import('../tests/browser/sign-helpers.js');
const { skipWithoutHost, startHost, tempDir } = await import('../tests/host/harness.js');
const hostAvailable = !skipWithoutHost();
const { holdWithPointer, step, unlockTo } = await import('../tests/host/page-steps.js');
const { toJson } = await import('../sdk/src/index.js');

const SCAN_RUNS = 3;
const SIGN_RUNS = 5;
const mean = (list) => list.reduce((a, b) => a + b, 0) / list.length;

async function cameraDecode() {
  const page = await openPage();
  const frame = helpers.requestOfFrames(12).frames[0];
  return page.evaluate(async (text) => {
    const { qrMatrix } = await import('/js/vendor/tavu-sdk.js');
    const { decodeFrame } = await import('/js/controls/camera.js');
    const source = document.createElement('canvas');
    source.width = 1280;
    source.height = 720;
    const g = source.getContext('2d');
    const m = qrMatrix(text);
    const px = Math.floor(640 / (m.length + 8));
    g.fillStyle = '#403830';
    g.fillRect(0, 0, 1280, 720);
    g.fillStyle = '#fff1e2';
    g.fillRect(320, 40, (m.length + 8) * px, (m.length + 8) * px);
    g.fillStyle = '#0f0a08';
    m.forEach((row, y) =>
      row.forEach((dark, x) => dark && g.fillRect(320 + (x + 4) * px, 40 + (y + 4) * px, px, px)),
    );
    const video = document.createElement('video');
    video.muted = true;
    video.srcObject = source.captureStream(0);
    await video.play();
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const off = document.createElement('canvas');
    if (decodeFrame(video, off) !== text) throw new Error('the frame was not read');
    let runs = 0;
    const start = performance.now();
    while (performance.now() - start < 3000) {
      decodeFrame(video, off);
      runs += 1;
    }
    return (performance.now() - start) / runs;
  }, frame);
}

async function scanTwelve() {
  const { frames } = helpers.requestOfFrames(12);
  const dir = mkdtempSync(join(tmpdir(), 'quorvel-scan-bench-'));
  const times = [];
  for (let run = 0; run < SCAN_RUNS; run += 1) {
    const seed = 1000 + run;
    const video = join(dir, `run-${run}.y4m`);
    writeY4m(
      video,
      shuffledWithRepeats(12, 6, seededRandom(seed)).map((i) => frames[i]),
    );
    const browser = await launchBrowser([
      '--use-fake-device-for-media-stream',
      '--use-fake-ui-for-media-stream',
      `--use-file-for-fake-video-capture=${video}`,
    ]);
    try {
      const page = await helpers.openSign(undefined, { on: browser });
      await page.click('#cam-start');
      times.push(
        await page.evaluate(
          () =>
            new Promise((done) => {
              let start = null;
              const poll = () => {
                if (start === null && document.querySelector('#cam-stop:not([hidden])')) {
                  start = performance.now();
                }
                if (document.querySelector('.decoded')) done((performance.now() - start) / 1000);
                else requestAnimationFrame(poll);
              };
              poll();
            }),
        ),
      );
    } finally {
      await browser.close();
    }
  }
  rmSync(dir, { recursive: true, force: true });
  return mean(times);
}

async function confirmToHandout() {
  const home = tempDir();
  const dataDir = join(home, 'data');
  mkdirSync(dataDir);
  mkdirSync(join(home, 'config/gtk-3.0'), { recursive: true });
  // GTK's "no animations" is what WebKitGTK reports as a preference for reduced motion.
  writeFileSync(
    join(home, 'config/gtk-3.0/settings.ini'),
    '[Settings]\ngtk-enable-animations=false\n',
  );
  writeFileSync(
    join(dataDir, 'vault.tavu'),
    Buffer.from(helpers.storedBlob(helpers.vaultDoc()), 'base64'),
  );
  const host = await startHost({
    env: { QUORVEL_DATA_DIR: dataDir, XDG_CONFIG_HOME: join(home, 'config') },
  });
  const times = [];
  try {
    await host.setTimeouts({ script: 60_000 });
    await unlockTo(host, helpers.PASSWORD, 'sign');
    for (let run = 0; run < SIGN_RUNS; run += 1) {
      await step(
        host,
        `await click('.seg-tab[data-id="paste"]');
         await type('#paste-box', args[0]);
         await click('#paste-go');
         await el('#hold-sign');
         // From the frame in which the hold confirmed to the frame after the first QR code was
         // decoded and drawn.
         window.benchResult = new Promise((done) => {
           let confirmed = null;
           const watch = new MutationObserver(async () => {
             if (confirmed === null && document.querySelector('.hold-btn.done, .signing')) {
               confirmed = document.timeline.currentTime;
             }
             const img = document.querySelector('.qr-stage img:not([hidden])');
             if (confirmed === null || !img) return;
             watch.disconnect();
             await img.decode();
             requestAnimationFrame(() => requestAnimationFrame((t) => done(t - confirmed)));
           });
           watch.observe(document, { subtree: true, childList: true, attributes: true });
         });`,
        // The chain has seen each signature before the next request.
        toJson(helpers.request({ nonce: run + 1, nextLeaf: run })),
      );
      await holdWithPointer(host, '#hold-sign', 1000);
      times.push(await step(host, 'return window.benchResult;'));
      await step(
        host,
        `[...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign another').click();
         await el('.seg-tab');`,
      );
    }
  } finally {
    await host.close();
  }
  return mean(times);
}

const rows = [['camera_decode_ms_720', (await cameraDecode()).toFixed(2), 'ms']];
rows.push(['scan_12_frames_s', (await scanTwelve()).toFixed(2), 's']);
await closeAll();
if (hostAvailable)
  rows.push(['sign_confirm_to_handout_ms', (await confirmToHandout()).toFixed(1), 'ms']);
else console.error('sign_confirm_to_handout_ms needs the test build of the program and a display');
printFigures(rows);
