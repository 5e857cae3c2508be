// Copies that carry their own witness, caught by the TPM's counter, in the real program on a
// software TPM (swtpm): the vault and its witness put back together from one copy of the home
// folder, and a copy of the data folder run at the same time under another state folder. Either is
// found out at unlock, when the request is taken (the review names the keys passed over), or at
// the hold by a refusal that brings the user back to a review whose key is beyond every key
// released; no key is ever released with two digests.

import assert from 'node:assert/strict';
import { cpSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { toHex } from '../../sdk/src/index.js';
import { SEED } from '../browser/sign-helpers.js';
import { FollowedChain } from './followed-chain.js';
import { skipWithoutHost, startHost, tempDir } from './harness.js';
import { holdAndHandOut, review, unlockTold } from './review-steps.js';
import * as steps from './signer-steps.js';
import { startSwtpm } from './swtpm.js';

const PASSWORD = 'tpm copies 0123';

describe(
  'copies caught by the TPM counter, in the real program',
  { skip: skipWithoutHost() },
  () => {
    const home = tempDir();
    const first = { home, dataDir: join(home, 'data'), stateHome: join(home, 'state') };
    const chain = new FollowedChain();
    let tpm;
    let host;

    const start = async (where) => {
      const h = await startHost({
        env: {
          QUORVEL_DATA_DIR: where.dataDir,
          XDG_STATE_HOME: where.stateHome,
          HOME: where.home,
          QUORVEL_TPM: tpm.tcti,
        },
      });
      await h.setTimeouts({ script: 120_000 });
      await h.setWindowRect({ width: 1100, height: 720 });
      return h;
    };

    /**
     * Signs a request with the chain's report as the user would: held at the review; a refusal at
     * the hold sends the user back to the review, held again. Resolves to { out, refused, warned }:
     * the hand-out kept, the refusal met first (or null), and whether the first review named keys
     * passed over.
     */
    const signThrough = async (h) => {
      let shown = await review(h, chain.request(0));
      assert.equal(shown.hold, true, JSON.stringify(shown));
      const warned = shown.notices.some((n) => /passed over/.test(n));
      let out = await holdAndHandOut(h);
      let refused = null;
      if (out.refused) {
        refused = out;
        shown = await review(h, chain.request(0));
        assert.equal(shown.hold, true, JSON.stringify(shown));
        out = await holdAndHandOut(h);
      }
      return { out: chain.record(0, out), refused, warned };
    };

    before(async () => {
      tpm = await startSwtpm();
      host = await start(first);
      const created = await steps.create(host, toHex(SEED).slice(2), PASSWORD);
      assert.equal(created.failed, undefined, created.message);
      chain.trees = created.view.accounts.map((a) => a.trees[0]);
      await host.close();
      host = await start(first);
      assert.equal(await unlockTold(host, PASSWORD), null);
    });
    after(async () => {
      await host?.close();
      await tpm?.stop();
      assert.ok(chain.noKeyTwice());
    });

    test('(c) the vault and its witness put back together: an older copy all the same', async () => {
      const { out: delivered } = await signThrough(host);
      chain.deliver(0, delivered.leaf);
      await host.close();
      const copy = tempDir();
      cpSync(home, copy, { recursive: true });
      host = await start(first);
      await unlockTold(host, PASSWORD);
      const { out: pending } = await signThrough(host);
      assert.equal(pending.leaf, chain.of(0).next);
      await host.close();

      // A backup of the home folder put back: the data and the state folder as they were.
      for (const name of ['data', 'state']) {
        rmSync(join(home, name), { recursive: true });
        cpSync(join(copy, name), join(home, name), { recursive: true });
      }
      host = await start(first);
      const told = await unlockTold(host, PASSWORD);
      assert.equal(told?.title, 'Opened an older copy');
      assert.match(told.text, /TPM/);
      const { out, warned } = await signThrough(host);
      assert.ok(warned, 'the review names the keys passed over');
      assert.ok(out.leaf > pending.leaf, `key #${out.leaf} after key #${pending.leaf}`);
      chain.deliver(0, out.leaf);
    });

    test('(d) a copy of the data folder run at the same time under another state folder', async () => {
      const other = { home, dataDir: join(tempDir(), 'data'), stateHome: join(tempDir(), 'state') };
      await host.close();
      cpSync(first.dataDir, other.dataDir, { recursive: true });
      host = await start(first);
      const copy = await start(other);
      try {
        // Both are open before either signs, and both get the chain's same report.
        await unlockTold(host, PASSWORD);
        await unlockTold(copy, PASSWORD);
        const { out: here } = await signThrough(host);
        // The copy learns of the TPM's count when the request is taken, or at the latest at the
        // hold.
        const { out: there, refused, warned } = await signThrough(copy);
        assert.ok(warned || refused, 'the copy is told before anything is signed');
        assert.ok(there.leaf > here.leaf, `key #${there.leaf} after key #${here.leaf}`);
        chain.deliver(0, there.leaf);
      } finally {
        await copy.close();
      }
    });
  },
);
