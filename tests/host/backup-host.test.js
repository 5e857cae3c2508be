// A damaged current vault file right after a signing whose result was released, in the real
// program, on a computer without the seed's rollback witness (each start has a state folder of
// its own): the backup beside it is one save behind. Damage the host sees (the magic) makes it
// fall back to the backup and say so in its own dialog; damage only the page sees (one flipped
// octet of the ciphertext) makes the unlock screen open the backup and say so itself. Either way
// the backup holds the burn (a signing keeps its signature in a save of its own) and passes over
// one key more, the request whose next key is the lost leaf needs the user's word that it is lost
// and gets a later key, and the lost leaf is never released again, across a restart too.

import assert from 'node:assert/strict';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { fmtLocal } from '../../ui/js/dom.js';
import { skipWithoutHost, startHost, tempDir, xDialog } from './harness.js';
import { artefact, step } from './page-steps.js';
import * as steps from './signer-steps.js';

const SEED_HEX = 'bac0'.repeat(16);
const PASSWORD = 'backup test password';
const DEADLINE = Math.floor(Date.now() / 1000) + 24 * 3600;

const DAMAGE = {
  header: (blob) => blob.fill(0x58, 0, 8),
  ciphertext: (blob) => {
    blob[blob.length - 100] ^= 0x01;
    return blob;
  },
};

describe('a damaged vault file in the real program', { skip: skipWithoutHost() }, () => {
  for (const [where, damage] of Object.entries(DAMAGE)) {
    test(`damage in the ${where}: the lost key is passed over, and never released again`, async () => {
      const dataDir = join(tempDir(), 'data');
      const env = { QUORVEL_DATA_DIR: dataDir };
      let root;
      const request = (nonce, nextLeaf) =>
        JSON.stringify({
          v: 1,
          chainId: 4663,
          account: '0x' + 'ba'.repeat(20),
          root,
          nonce,
          nextLeaf,
          deadline: DEADLINE,
          action: { kind: 'cancel' },
        });
      const released = (r) => {
        assert.equal(r.failed, undefined, r.message);
        return r.done.leaf;
      };
      // The chain sees none of these signatures: the user says every time that the last is lost.
      const sign = (h, req) => steps.sign(h, req, { lost: true });

      let host = await startHost({ env });
      try {
        await host.setTimeouts({ script: 120_000 });
        root = (await steps.create(host, SEED_HEX, PASSWORD)).view.accounts[0].trees[0].root;
        assert.equal(released(await sign(host, request(0, 0))), 0);
        // The result of this signing leaves; then the file it was kept in is damaged.
        assert.equal(released(await sign(host, request(1, 0))), 1);
      } finally {
        await host.close();
      }
      const file = join(dataDir, 'vault.tavu');
      writeFileSync(file, damage(readFileSync(file)));
      const backupTime = statSync(join(dataDir, 'vault.tavu.bak')).mtimeMs;

      // The host's own dialog comes before the page gets the backup; it is closed as a user
      // would close it.
      let hostDialog = null;
      if (where === 'header') {
        hostDialog = xDialog('close', 'Damaged vault file', '60000');
      }
      host = await startHost({ env });
      try {
        await host.setTimeouts({ script: 120_000 });
        if (hostDialog) assert.equal(await hostDialog, 0, 'the host showed its dialog');
        const shown = await step(
          host,
          `
            await until(() => route() === 'unlock');
            await type('input[name="vault-password"]', args[0]);
            await click('#unlock-go');
            await until(() => route() === 'accounts');
            await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
            return document.querySelector('.modal .notice')?.textContent ?? null;
            `,
          PASSWORD,
        );
        // Each start here has a state folder of its own: the vault, which has signed, finds no
        // witness, and passes over keys as an older copy too.
        if (where === 'ciphertext') {
          assert.equal(
            shown,
            `The vault file was damaged. Quorvel opened the backup from ${fmtLocal(backupTime)}. The last key used after that may show as unused; Quorvel will skip it.`,
          );
          writeFileSync(
            artefact('host/backup-opened.png'),
            Buffer.from(await host.screenshot(), 'base64'),
          );
        } else {
          assert.match(shown, /^The rollback witness of this vault, witness-\w+ .* is missing/);
        }
        // The chain never saw the lost signature: its next request reports leaf 1. The backup
        // mostly holds that burn already; four keys after it are passed over.
        assert.equal(released(await sign(host, request(2, 1))), 6);
        assert.equal(released(await sign(host, request(3, 1))), 7);
      } finally {
        await host.close();
      }

      host = await startHost({ env });
      try {
        await host.setTimeouts({ script: 120_000 });
        const opened = await steps.unlock(host, PASSWORD);
        assert.equal(opened.done.backupTime, undefined, 'the current file opens again');
        assert.deepEqual(opened.view.accounts[0].used[0], [0, 1, 6, 7]);
        assert.equal(released(await sign(host, request(4, 6))), 12);
      } finally {
        await host.close();
      }
    });
  }
});
