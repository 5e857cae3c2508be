// The library bundled as the page gets it, run in Chromium: the QR SVG as Chromium paints it is
// read back with jsQR, frames cross the browser boundary both ways, and a seed file sealed by the
// browser's WebCrypto opens with OpenSSL.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createDecipheriv, pbkdf2Sync } from 'node:crypto';
import { seededBytes } from './support/seed.js';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import jsQR from 'jsqr';
import { FrameAssembler, toFrames } from '../src/frames.js';
import { launchBrowser, openFakeOrigin } from '../../tests/browser/harness.js';

let browser;
let page;

before(async () => {
  const bundle = await esbuild.build({
    entryPoints: [fileURLToPath(new URL('../src/index.js', import.meta.url))],
    bundle: true,
    format: 'esm',
    write: false,
  });
  const files = {
    '/': ['text/html', '<!doctype html><title>sdk</title>'],
    '/tavu-sdk.js': ['text/javascript', bundle.outputFiles[0].text],
  };
  browser = await launchBrowser();
  page = await browser.newPage();
  await openFakeOrigin(page, { files });
  await page.evaluate(async () => {
    window.sdk = await import('/tavu-sdk.js');
  });
});

after(async () => {
  await browser?.close();
});

test('Chromium paints the SVG so that jsQR reads the frame back', async () => {
  const payload = seededBytes(1000);
  const frames = toFrames(payload);
  for (const frame of [frames[0], frames.at(-1)]) {
    const { width, height, pixels } = await page.evaluate(async (text) => {
      const svg = window.sdk.qrSvg(text, { px: 400 });
      const img = new Image();
      img.src = URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' }));
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 400;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0, 400, 400);
      return { width: 400, height: 400, pixels: [...ctx.getImageData(0, 0, 400, 400).data] };
    }, frame);
    assert.equal(jsQR(new Uint8ClampedArray(pixels), width, height)?.data, frame);
  }
});

test('frames made in Node assemble in Chromium and the other way round', async () => {
  const payload = seededBytes(2000);
  const frames = toFrames(payload).reverse();
  const inBrowser = await page.evaluate((list) => {
    const a = new window.sdk.FrameAssembler();
    let out;
    for (const f of list) out = a.add(f);
    return { done: out.done, hex: window.sdk.toHex(out.payload) };
  }, frames);
  assert.equal(inBrowser.done, true);
  assert.equal(inBrowser.hex, '0x' + Buffer.from(payload).toString('hex'));
  const fromBrowser = await page.evaluate(
    (hex) => window.sdk.toFrames(window.sdk.fromHex(hex), 100),
    inBrowser.hex,
  );
  const a = new FrameAssembler();
  let out;
  for (const f of fromBrowser) out = a.add(f);
  assert.deepEqual(out.payload, payload);
});

test("a seed file sealed by Chromium's WebCrypto opens with OpenSSL", async () => {
  const seed = Buffer.from(seededBytes(32));
  const file = await page.evaluate(
    (hex) => window.sdk.encryptSeed(window.sdk.fromHex(hex), 'a long password', 'FP', 2000),
    seed.toString('hex'),
  );
  const raw = (t) => Buffer.from(t.slice(2), 'hex');
  const key = pbkdf2Sync('a long password', raw(file.kdf.salt), 2000, 32, 'sha256');
  const data = raw(file.data);
  const decipher = createDecipheriv('aes-256-gcm', key, raw(file.cipher.iv));
  decipher.setAuthTag(data.subarray(32));
  assert.deepEqual(Buffer.concat([decipher.update(data.subarray(0, 32)), decipher.final()]), seed);
  const back = await page.evaluate(
    async (f) => window.sdk.toHex(await window.sdk.decryptSeed(f, 'a long password')),
    file,
  );
  assert.equal(back, '0x' + seed.toString('hex'));
});
