// The camera in the real program: the test build started with WebKit's test camera (--mock-camera)
// plays it into the Scan tab of the Sign screen. The test counts what the scanner's decode loop
// hands to the QR reader (jsQR, wrapped from outside the page's code): frames of WebKit's moving
// picture, scaled as the scanner scales them. Leaving the screen ends the camera's track.

import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { PASSWORD, storedBlob, vaultDoc } from '../browser/sign-helpers.js';
import { skipWithoutHost, startHost, tempDir } from './harness.js';
import { artefact, step, unlockTo } from './page-steps.js';

describe('the camera in the real program', { skip: skipWithoutHost() }, () => {
  let host;
  const home = tempDir();
  const dataDir = join(home, 'data');

  before(async () => {
    mkdirSync(dataDir);
    writeFileSync(join(dataDir, 'vault.tavu'), Buffer.from(storedBlob(vaultDoc()), 'base64'));
    host = await startHost({
      env: { QUORVEL_DATA_DIR: dataDir, HOME: home },
      args: ['--mock-camera'],
    });
    await host.setTimeouts({ script: 60_000 });
    await host.setWindowRect({ width: 1100, height: 720 });
    await unlockTo(host, PASSWORD, 'sign');
  });
  after(() => host?.close());

  test('the scanner reads WebKit video frames, and leaving the screen ends the track', async () => {
    const running = await step(
      host,
      `
      // Every decode pass ends in the QR reader: note the frame it was given, then read it.
      const read = window.jsQR;
      window.passes = [];
      window.jsQR = (data, width, height, options) => {
        let sum = 0;
        for (let i = 0; i < data.length; i += 997) sum = (sum * 31 + data[i]) >>> 0;
        window.passes.push({ width, height, bytes: data.length, sum, options });
        return read(data, width, height, options);
      };
      await click('.seg-tab[data-id="scan"]');
      await click('#cam-start');
      await until(() => !document.getElementById('cam-stop').hidden);
      await until(() => window.passes.length >= 8);
      const video = document.querySelector('.camera-frame video');
      window.tracks = video.srcObject.getTracks();
      return {
        video: [video.videoWidth, video.videoHeight],
        tracks: window.tracks.map((t) => [t.kind, t.readyState]),
        passes: window.passes.slice(0, 8),
        error: document.querySelector('.cam-error').hidden ? null : document.querySelector('.cam-error').textContent,
      };
      `,
    );
    await step(
      host,
      'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));',
    );
    writeFileSync(artefact('host/camera-scan.png'), Buffer.from(await host.screenshot(), 'base64'));
    assert.equal(running.error, null);
    assert.deepEqual(running.tracks, [['video', 'live']]);
    const [vw, vh] = running.video;
    assert.ok(vw > 0 && vh > 0, `video ${vw} x ${vh}`);
    // Scaled to at most 720 pixels wide, keeping the picture's shape, four octets a pixel.
    const width = Math.round(vw * Math.min(1, 720 / vw));
    const height = Math.round(vh * Math.min(1, 720 / vw));
    for (const pass of running.passes) {
      assert.deepEqual(
        { width: pass.width, height: pass.height, bytes: pass.bytes, options: pass.options },
        { width, height, bytes: width * height * 4, options: { inversionAttempts: 'dontInvert' } },
      );
    }
    // WebKit's test camera draws a moving picture: the passes saw different frames.
    assert.ok(new Set(running.passes.map((p) => p.sum)).size > 1, 'every pass saw the same pixels');

    const left = await step(
      host,
      `
      await click('#rail a[href="#/accounts"]');
      await until(() => route() === 'accounts');
      const passes = window.passes.length;
      // Two more turns of the scanner's pace: a loop still running would have read again.
      await new Promise((r) => setTimeout(r, 300));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return { states: window.tracks.map((t) => t.readyState), more: window.passes.length - passes };
      `,
    );
    assert.deepEqual(left, { states: ['ended'], more: 0 });
  });
});
