// The gate in the real program: a demo run's create flow from the welcome screen to Accounts,
// with the key tree made by the host's native builder, the vault file on disk afterwards, and
// the same vault opened again after the program was started anew; and the same flow walked with
// the keyboard alone, through real key presses in the real window.

import assert from 'node:assert/strict';
import { existsSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { seedToWords } from '../../sdk/src/words.js';
import { skipWithoutHost, startHost, tempDir } from './harness.js';
import { artefact, createInDemo, step } from './page-steps.js';

const SEED_HEX = '8c4d7a0e1f2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5';
const WORDS = seedToWords(new Uint8Array(Buffer.from(SEED_HEX, 'hex')));
const PASSWORD = 'Correct horse 42!';

// WebDriver's codes of the keys the walk presses.
const KEY = { Tab: '\uE004', Enter: '\uE007' };

// Real key presses in the window: each entry a key of KEY, or text typed letter by letter.
async function keys(host, ...presses) {
  const actions = presses.flatMap((p) =>
    [...(KEY[p] ?? p)].flatMap((value) => [
      { type: 'keyDown', value },
      { type: 'keyUp', value },
    ]),
  );
  await host.actions([{ type: 'key', id: 'keyboard', actions }]);
}

// What has focus in the page, as the keyboard test names it.
const FOCUSED = `const active = document.activeElement;
  return active.name || active.id || active.tagName.toLowerCase() + ':' + active.textContent.trim();`;

// Presses Tab until the element matching `selector` has focus.
async function tabTo(host, selector) {
  for (let i = 0; i < 20; i++) {
    if (await step(host, 'return document.activeElement?.matches(args[0]);', selector)) return;
    await keys(host, 'Tab');
  }
  assert.fail(`Tab never reached ${selector}`);
}

// Saves a screenshot of the window once two frames have been drawn (an earlier one can show the
// previous frame).
async function saveShot(host, name) {
  await step(
    host,
    'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));',
  );
  writeFileSync(artefact(`host/${name}.png`), Buffer.from(await host.screenshot(), 'base64'));
}

describe('the gate in the real program', { skip: skipWithoutHost() }, () => {
  test('create in a demo run with the native builder; the vault is on disk and opens after a restart', async (t) => {
    const dataDir = join(tempDir(), 'data');
    const env = { QUORVEL_DATA_DIR: dataDir, QUORVEL_DEMO: '1', QUORVEL_DEMO_SEED: SEED_HEX };
    let host = await startHost({ env });
    let fingerprint;
    try {
      await host.setTimeouts({ script: 180_000 });
      const shown = await createInDemo(host, PASSWORD);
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
      await saveShot(host, 'accounts-reopened');
    } finally {
      await host.close();
    }
  });

  test('create with the keyboard alone, in the real window', async () => {
    const env = {
      QUORVEL_DATA_DIR: join(tempDir(), 'data'),
      QUORVEL_DEMO: '1',
      QUORVEL_DEMO_SEED: SEED_HEX,
    };
    const host = await startHost({ env });
    try {
      await host.setTimeouts({ script: 60_000 });
      // At the window's minimum size, where the steps are tightest. The page learns of the new
      // size a moment after the window has it: it is given up to five seconds.
      await host.setWindowRect({ width: 960, height: 640 });
      assert.deepEqual(
        await step(
          host,
          `const since = Date.now();
           await until(() => (innerWidth === 960 && innerHeight === 640) || Date.now() - since > 5000);
           return [innerWidth, innerHeight];`,
        ),
        [960, 640],
        'the page fills the window at its minimum size',
      );
      const focused = () => step(host, FOCUSED);
      await keys(host, 'Tab');
      assert.equal(await focused(), 'a:Skip to content');
      await keys(host, 'Tab');
      assert.equal(await focused(), 'welcome-create');
      await keys(host, 'Enter');
      await step(host, "await until(() => route() === 'create');");
      assert.equal(await focused(), 'h1:Write down your words.');
      await saveShot(host, 'keyboard-words');

      await tabTo(host, '#words-next');
      await keys(host, 'Enter');
      const positions = await step(
        host,
        `await el('.check-form');
          return [...document.querySelectorAll('.check-form label')].map((l) => Number(l.textContent.replace('Word number ', '')));`,
      );
      assert.equal(await focused(), `check-${positions[0]}`);
      // One wrong word first: focus comes back to it, and correcting it clears its mark.
      await keys(host, 'zoo', 'Tab', WORDS[positions[1] - 1], 'Tab', WORDS[positions[2] - 1]);
      await keys(host, 'Enter');
      assert.equal(await focused(), `check-${positions[0]}`);
      assert.equal(
        await step(host, "return document.getElementById('check-msg').textContent;"),
        `Word ${positions[0]} does not match. Look at your paper, or go back to see the words again.`,
      );
      await saveShot(host, 'keyboard-check-wrong');
      await step(host, 'document.activeElement.select();');
      await keys(host, WORDS[positions[0] - 1]);
      assert.equal(await step(host, "return document.getElementById('check-msg').hidden;"), true);
      await keys(host, 'Enter');

      await step(host, "await el('#password-next');");
      assert.equal(await focused(), 'new-password');
      await keys(host, PASSWORD);
      assert.equal(
        await step(host, "return document.querySelector('.pw-word').textContent;"),
        'Strong',
      );
      await keys(host, 'Tab', PASSWORD, 'Enter');
      await step(host, "await until(() => document.activeElement?.id === 'build-done');");
      assert.match(
        await step(host, "return document.querySelector('.build-status').textContent;"),
        /\(native build\)/,
      );
      await saveShot(host, 'keyboard-keys-done');
      await keys(host, 'Enter');
      await step(host, "await until(() => route() === 'accounts');");
      assert.equal(await focused(), 'h1:Your accounts');
      // A demo run is on the fork: the account has its address, named with its network.
      assert.equal(
        await step(host, "return document.querySelector('.acct-network').textContent;"),
        'Local fork (test only), chain id 4663test network',
      );
      await saveShot(host, 'keyboard-accounts');
    } finally {
      await host.close();
    }
  });
});
