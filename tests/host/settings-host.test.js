// Settings in the real program: the offline proof run from its button in WebKit under the policy
// the host serves (all three attempts blocked by connect-src), the policy box showing exactly
// what the host served (the header as the web view reports it, rebuilt here from the
// configuration and the bridge script's hash), and the program fingerprint row when the host's
// flags carry one (compared with the SHA-256 of the executable on disk).

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { loadConfig, policyText } from '../../scripts/config.mjs';
import { HOST_BINARY, describeHost, tempDir } from './harness.js';
import { artefact, step } from './page-steps.js';

const root = new URL('../..', import.meta.url).pathname;
const SEED_HEX = '8c4d7a0e1f2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5';

// The policy the host must serve: the configured one, the hash of the bridge script it injects
// in script-src and a per-launch nonce in style-src.
function expectedPolicy(nonce) {
  const { app, csp } = loadConfig();
  const bridge = readFileSync(join(root, 'src/shell/bridge.js'), 'utf8').replace(
    '__COMMAND_ORIGIN__',
    app.origins.commands,
  );
  const hash = `'sha256-${createHash('sha256').update(bridge, 'utf8').digest('base64')}'`;
  return policyText(csp, { 'script-src': [hash], 'style-src': [`'nonce-${nonce}'`] });
}

const dataDir = join(tempDir(), 'data');

describeHost(
  'Settings in the real program',
  { QUORVEL_DEMO: '1', QUORVEL_DATA_DIR: dataDir },
  (host) => {
    test('the offline proof: three attempts blocked by connect-src, the served policy shown', async () => {
      await host.setTimeouts({ script: 120_000 });
      const seen = await step(
        host,
        `
        const state = await import('./js/state.js');
        const seed = new Uint8Array(args[0].match(/../g).map((b) => parseInt(b, 16)));
        await state.createFromSeed(seed, 'Correct horse 42!', () => {});
        await until(() => route() === 'accounts');
        document.querySelector('.offline-chip').click();
        const run = await until(() => document.getElementById('proof-run'));
        await until(() => document.activeElement === run);
        // A violation of our own, apart from the proof, says what policy the web view is under.
        const served = await new Promise((resolve) => {
          document.addEventListener('securitypolicyviolation', (e) => resolve(e.originalPolicy), {
            once: true,
          });
          fetch('https://example.com/?own-check').catch(() => {});
        });
        run.click();
        const summary = await until(() => {
          const el = document.getElementById('proof-summary');
          return el && !el.hidden && el;
        });
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const box = document.getElementById('csp-string');
        return {
          served,
          rows: [...document.querySelectorAll('.proof-row')].map((row) => [
            row.id,
            row.className,
            row.querySelector('.proof-label').textContent,
            row.querySelector('.proof-detail').textContent,
          ]),
          summary: summary.textContent,
          label: document.getElementById('csp-label').textContent,
          full: box.dataset.full,
          shown: box.textContent,
          flags: state.session.flags,
          fingerprintRow: document.getElementById('program-fingerprint')?.textContent ?? null,
        };
        `,
        SEED_HEX,
      );
      writeFileSync(
        artefact('host/settings-proof.png'),
        Buffer.from(await host.screenshot(), 'base64'),
      );

      assert.deepEqual(
        seen.rows,
        ['fetch', 'ws', 'xhr'].map((id) => [
          `proof-${id}`,
          'proof-row blocked',
          'BLOCKED by the CSP',
          'directive connect-src',
        ]),
      );
      assert.equal(
        seen.summary,
        "All 3 attempts were stopped by the web view's own policy. No packet left this window.",
      );
      assert.equal(seen.label, 'Policy the web view reported while blocking');
      const nonce = /'nonce-([0-9a-f]{32})'/.exec(seen.served)?.[1];
      assert.ok(nonce, seen.served);
      assert.equal(seen.served, expectedPolicy(nonce));
      assert.equal(seen.full, seen.served);
      // One injected script: fewer than three hashes, so the policy is shown as it is.
      assert.equal(seen.shown, seen.served);

      if (seen.flags.executable_sha256 === undefined) {
        assert.equal(seen.fingerprintRow, null);
      } else {
        const onDisk = createHash('sha256').update(readFileSync(HOST_BINARY)).digest('hex');
        assert.equal(seen.flags.executable_sha256, onDisk);
        assert.equal(seen.fingerprintRow, onDisk);
      }
    });

    test('erasing removes the vault files and returns to welcome', async () => {
      assert.ok(existsSync(join(dataDir, 'vault.tavu')));
      const erased = await step(
        host,
        `
        document.getElementById('wipe').click();
        await el('.modal input[placeholder="WIPE"]');
        const go = document.getElementById('wipe-go');
        await type('.modal input[placeholder="WIPE"]', 'wipe');
        const lowerDisabled = go.disabled;
        await type('.modal input[placeholder="WIPE"]', 'WIPE');
        go.click();
        await until(() => route() === 'welcome');
        return { lowerDisabled, route: route() };
        `,
      );
      assert.deepEqual(erased, { lowerDisabled: true, route: 'welcome' });
      assert.deepEqual(
        readdirSync(dataDir).filter((f) => f.startsWith('vault.tavu')),
        [],
      );
    });
  },
);
