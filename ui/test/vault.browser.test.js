// The vault blob in Chromium: the page's vault module on the browser's own WebCrypto (BoringSSL)
// against Node's OpenSSL, both ways, from the same byte layout.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launchBrowser, openFakeOrigin } from '../../tests/browser/harness.js';
import { nodeOpen, nodeSeal } from './support/node-vault.js';

const source = (name) => readFileSync(new URL(`../js/${name}`, import.meta.url), 'utf8');
const FILES = {
  '/': ['text/html', '<!doctype html><title>vault</title>'],
  '/js/vault.js': ['text/javascript', source('vault.js')],
  '/js/password.js': ['text/javascript', source('password.js')],
};
const PW = 'pässwörd with ümlauts';
const DOC = { v: 1, seedHex: '00'.repeat(32), note: 'ünïcødé ✓', accounts: [] };
let browser;
let page;

before(async () => {
  browser = await launchBrowser();
  page = await browser.newPage();
  await openFakeOrigin(page, { files: FILES });
  await page.evaluate(async () => {
    window.vault = await import('/js/vault.js');
  });
});

after(async () => {
  await browser?.close();
});

test('a blob sealed in Chromium opens with OpenSSL, and one sealed by OpenSSL opens in Chromium', async () => {
  const sealed = await page.evaluate(
    async ([pw, doc]) => [...(await window.vault.createVault(pw, doc, 600000)).blob],
    [PW, DOC],
  );
  assert.equal(Buffer.from(sealed).readUInt32BE(24), 600000);
  assert.equal(nodeOpen(Uint8Array.from(sealed), PW), JSON.stringify(DOC));

  const foreign = [...nodeSeal(PW, DOC, 2000)];
  const opened = await page.evaluate(
    async ([blob, pw]) => (await window.vault.openVault(Uint8Array.from(blob), pw)).data,
    [foreign, PW],
  );
  assert.deepEqual(opened, DOC);
  const wrong = await page.evaluate(
    async ([blob]) =>
      window.vault.openVault(Uint8Array.from(blob), 'nope').then(
        () => 'opened',
        (e) => e.message,
      ),
    [foreign],
  );
  assert.equal(wrong, 'Wrong password, or the vault file is damaged.');
});
