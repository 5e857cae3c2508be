// The gate in the real program: a demo run's create flow from the welcome screen to Accounts,
// with the key tree made by the host's native builder, the vault file on disk afterwards, and
// the same vault opened again after the program was started anew.

import assert from 'node:assert/strict';
import { existsSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { seedToWords } from '../../sdk/src/words.js';
import { hostAvailable, startHost, tempDir } from './harness.js';
import { artefact, createInDemo, step } from './page-steps.js';

const SEED_HEX = '8c4d7a0e1f2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5';
const WORDS = seedToWords(new Uint8Array(Buffer.from(SEED_HEX, 'hex')));
const PASSWORD = 'Correct horse 42!';

describe(
  'the gate in the real program',
  { skip: !hostAvailable && 'needs build/quorvel and a display' },
  () => {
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
  },
);
