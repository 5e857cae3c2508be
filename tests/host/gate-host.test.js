// The gate in the real program: a demo run's create flow from the welcome screen to Accounts,
// with the key tree made by the host's native builder, the vault file on disk afterwards, and
// the same vault opened again after the program was started anew.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { describe, test } from 'node:test';
import { seedToWords } from '../../sdk/src/words.js';
import { skipWithoutHost, startHost, tempDir } from './harness.js';

// Where a screenshot of this run goes (the folder is not committed).
function artefact(name) {
  const path = join(new URL('../..', import.meta.url).pathname, 'artefacts', name);
  mkdirSync(dirname(path), { recursive: true });
  return path;
}

const SEED_HEX = '8c4d7a0e1f2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5';
const WORDS = seedToWords(new Uint8Array(Buffer.from(SEED_HEX, 'hex')));
const PASSWORD = 'Correct horse 42!';

// In-page helpers, sent with every step: wait for a selector on animation frames (no fixed
// sleeps), click, and type into an input the way the input event reports it.
const PAGE_HELPERS = `
  const until = (test) => new Promise((done) => {
    const poll = () => { const v = test(); if (v) done(v); else requestAnimationFrame(poll); };
    poll();
  });
  const el = (sel) => until(() => document.querySelector(sel));
  const click = async (sel) => (await el(sel)).click();
  const type = async (sel, text) => {
    const input = await el(sel);
    input.focus();
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const route = () => document.getElementById('main').dataset.route;
`;

// Runs `body` (the text of an async function body using the helpers) in the page.
const step = (host, body, ...args) =>
  host.run(new Function('...args', `return (async () => { ${PAGE_HELPERS} ${body} })();`), ...args);

describe('the gate in the real program', { skip: skipWithoutHost() }, () => {
  test('create in a demo run with the native builder; the vault is on disk and opens after a restart', async (t) => {
    const dataDir = join(tempDir(), 'data');
    const env = { QUORVEL_DATA_DIR: dataDir, QUORVEL_DEMO: '1', QUORVEL_DEMO_SEED: SEED_HEX };
    let host = await startHost({ env });
    let fingerprint;
    try {
      await host.setTimeouts({ script: 180_000 });
      const shown = await step(
        host,
        `
        await click('#welcome-create');
        await el('.word-text');
        const words = [...document.querySelectorAll('.word-text')].map((w) => w.textContent);
        await click('#words-next');
        const labels = [...(await until(() => document.querySelectorAll('.check-form label').length === 3 && document.querySelectorAll('.check-form label')))];
        const inputs = document.querySelectorAll('.check-form input');
        labels.forEach((l, i) => { inputs[i].value = words[Number(l.textContent.replace('Word number ', '')) - 1]; });
        await click('#check-next');
        await type('input[name="new-password"]', args[0]);
        await type('input[name="confirm-password"]', args[0]);
        await click('#password-next');
        // The build ends with the done button, or with the reason it could not finish.
        await until(() => document.querySelector('#build-done, .build-status.is-bad'));
        const status = document.querySelector('.build-status').textContent;
        if (!document.querySelector('#build-done')) return { status };
        const demoBar = document.getElementById('demo-bar').textContent;
        await click('#build-done');
        await until(() => route() === 'accounts');
        return { words, status, demoBar, fp: document.querySelector('.seed-fp').textContent, name: document.getElementById('acct-name').textContent };
        `,
        PASSWORD,
      );
      assert.match(
        shown.status,
        /^Done in \d+\.\d s \(native build\)\. Tree root stored in your vault\.$/,
      );
      t.diagnostic(shown.status);
      assert.deepEqual(shown.words, WORDS, 'the demo seed from the environment');
      assert.equal(shown.demoBar, 'Demo seed, fork only. Nothing on this screen is real money.');
      assert.equal(shown.name, 'Account 1');
      assert.match(shown.fp, /^[0-9A-F]{8}$/);
      fingerprint = shown.fp;
    } finally {
      await host.close();
    }

    const file = join(dataDir, 'vault.tavu');
    assert.ok(existsSync(file), 'the vault file is on disk');
    assert.ok(statSync(file).size > 65_504, 'it holds at least one packed tree');

    host = await startHost({ env });
    try {
      await host.setTimeouts({ script: 60_000 });
      const reopened = await step(
        host,
        `
        await until(() => route() === 'unlock');
        await type('input[name="vault-password"]', args[0]);
        await click('#unlock-go');
        await until(() => route() === 'accounts');
        return { fp: document.querySelector('.seed-fp').textContent, left: document.getElementById('keys-left').textContent };
        `,
        PASSWORD,
      );
      assert.deepEqual(reopened, { fp: fingerprint, left: '1,024' });
      // A look at the screen in the real web view (WebKit draws it, with the shipped fonts).
      await step(
        host,
        'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));',
      );
      writeFileSync(
        artefact('host/accounts-reopened.png'),
        Buffer.from(await host.screenshot(), 'base64'),
      );
    } finally {
      await host.close();
    }
  });
});
