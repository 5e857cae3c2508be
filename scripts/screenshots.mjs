#!/usr/bin/env node
// Takes the screenshots that the AppStream metadata names from the real program (the test build,
// driven through WebKitWebDriver) at the size it opens with, 1,100 by 720, and writes them to
// packaging/screenshots/ (or the folder given). Run it again whenever those screens change.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" node scripts/screenshots.mjs [out-dir]
//
// QUORVEL_BINARY names the test build (default build/quorvel, which must be built with
// -DQUORVEL_AUTOMATION=ON).

import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHost, tempDir } from '../tests/host/harness.js';

const ROOT = fileURLToPath(new URL('..', import.meta.url));
const out = resolve(process.argv[2] ?? join(ROOT, 'packaging/screenshots'));
const PASSWORD = 'Correct horse 42!';

// In the page: walks the create flow with the words it shows, and waits for Accounts.
async function createVault(password) {
  const until = (check) =>
    new Promise((done) => {
      const poll = () => (check() ? done() : requestAnimationFrame(poll));
      poll();
    });
  const $ = (sel) => document.querySelector(sel);
  const $$ = (sel) => [...document.querySelectorAll(sel)];
  const type = (input, text) => {
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  $('#welcome-create').click();
  await until(() => $$('.word-text').length === 24);
  const words = $$('.word-text').map((w) => w.textContent);
  $('#words-next').click();
  await until(() => $$('.check-form label').length === 3);
  const inputs = $$('.check-form input');
  $$('.check-form label').forEach((label, i) => {
    inputs[i].value = words[Number(label.textContent.replace('Word number ', '')) - 1];
  });
  $('#check-next').click();
  await until(() => $('input[name="new-password"]'));
  type($('input[name="new-password"]'), password);
  type($('input[name="confirm-password"]'), password);
  $('#password-next').click();
  await until(() => $('#build-done, .build-status.is-bad'));
  if (!$('#build-done')) throw new Error($('.build-status').textContent);
  $('#build-done').click();
  await until(() => document.getElementById('main').dataset.route === 'accounts');
}

// Two animation frames, so that the screenshot shows the frame just drawn.
const painted = () =>
  new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));

async function shoot(host, name) {
  await host.run(painted);
  const path = join(out, name);
  writeFileSync(path, Buffer.from(await host.screenshot(), 'base64'));
  console.log(path);
}

mkdirSync(out, { recursive: true });
const host = await startHost({ env: { QUORVEL_DATA_DIR: join(tempDir(), 'data') } });
try {
  await host.setTimeouts({ script: 180_000 });
  await shoot(host, 'welcome.png');
  await host.run(createVault, PASSWORD);
  await shoot(host, 'accounts.png');
} finally {
  await host.close();
}
