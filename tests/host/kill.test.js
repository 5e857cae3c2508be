// SIGKILL of the real program at random moments of a signing: before the burn is written, while
// it is written, while the key signs, and while the result is on screen. After every restart the
// vault opens, every leaf any earlier run released is recorded as used (in the session and in
// the file on disk, read with Node's own crypto), and the next signing takes a leaf that no run
// ever released. Requests always report leaf 0 as the chain's next, and the user says each time
// that the last signature is lost, so only the ledger on disk (and the rollback witness, in a
// state folder that every restart shares) stands between a restart and a reused key.
//
// QUORVEL_KILLS sets the number of kills (10 by default; scripts/test-slow runs 100).

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { nodeOpen } from '../../ui/test/support/node-vault.js';
import { seededBytes } from '../../sdk/test/support/seed.js';
import { skipWithoutHost, startHost, tempDir } from './harness.js';
import * as steps from './signer-steps.js';

const KILLS = Number(process.env.QUORVEL_KILLS ?? 10);
const SEED_HEX = 'c0de'.repeat(16);
const PASSWORD = 'kill test password';
const DEADLINE = Math.floor(Date.now() / 1000) + 24 * 3600;

const pause = (ms) => new Promise((done) => setTimeout(done, ms));
const uniform = () => new DataView(seededBytes(4).buffer).getUint32(0) / 2 ** 32;

describe('the real program killed in the middle of signings', { skip: skipWithoutHost() }, () => {
  test(`${KILLS} kills: every released leaf stays used, none is released again`, async (t) => {
    const dataDir = join(tempDir(), 'data');
    const env = { QUORVEL_DATA_DIR: dataDir, XDG_STATE_HOME: join(tempDir(), 'state') };
    const keys = new Map();
    const usedOnDisk = () =>
      JSON.parse(nodeOpen(readFileSync(join(dataDir, 'vault.tavu')), PASSWORD, keys)).accounts[0]
        .ledger.gens[0]?.used ?? [];
    const start = async () => {
      const host = await startHost({ env });
      await host.setTimeouts({ script: 300_000 });
      return host;
    };

    let host = await start();
    const created = await steps.create(host, SEED_HEX, PASSWORD);
    assert.equal(created.failed, undefined, created.message);
    const root = created.view.accounts[0].trees[0].root;
    await host.close();

    // The chain has seen every signature but the last one released: that one is in flight.
    const request = (nonce, nextLeaf) =>
      JSON.stringify({
        v: 1,
        chainId: 4663,
        account: '0x' + 'ac'.repeat(20),
        root,
        nonce,
        nextLeaf,
        deadline: DEADLINE,
        action: { kind: 'cancel' },
      });
    const released = new Map(); // leaf -> digest
    const moments = { 'before the burn': 0, 'after the burn': 0, 'with the result out': 0 };
    let reused = 0;
    let kills = 0;
    // How long a signing takes here, from the request to the result; kills fall anywhere
    // up to half as long again after it.
    let span = 1500;

    const checkAfterRestart = async () => {
      host = await start();
      const opened = await steps.unlock(host, PASSWORD);
      assert.equal(opened.failed, undefined, `the vault opens: ${opened.message}`);
      const used = opened.view.accounts[0].used[0] ?? [];
      const disk = usedOnDisk();
      for (const leaf of released.keys()) {
        assert.ok(used.includes(leaf), `released leaf ${leaf} is used in the session`);
        assert.ok(disk.includes(leaf), `released leaf ${leaf} is used on disk`);
      }
      return used;
    };

    try {
      for (let i = 0; i < KILLS; i += 1) {
        const usedBefore = await checkAfterRestart();
        const chainNext = usedBefore.length > 0 ? Math.max(...usedBefore) : 0;
        const next = (await steps.plan(host, request(i, chainNext))).done.leaf;
        assert.ok(!released.has(next), `the next signing takes leaf ${next}, never released`);

        const delay = Math.floor(uniform() * span * 1.5);
        const began = Date.now();
        // The step answers with the result, or with a failure in the page; a kill makes the
        // driver's call itself fail.
        const signing = steps.sign(host, request(i, chainNext), { lost: true }).then(
          (r) => ({ result: r.done, failure: r.message, at: Date.now() - began }),
          () => ({}),
        );
        const first = await Promise.race([signing, pause(delay).then(() => null)]);
        if (first?.result) span = (span + first.at) / 2;
        if (first === null || first.result) await pause(Math.max(0, delay - (Date.now() - began)));
        await host.kill();
        kills += 1;
        const { result, failure } = await signing;
        assert.equal(failure, undefined, 'the signing fails only by the kill');
        if (result) {
          assert.equal(result.leaf, next);
          if (released.has(result.leaf) && released.get(result.leaf) !== result.digest) {
            reused += 1;
          }
          released.set(result.leaf, result.digest);
          moments['with the result out'] += 1;
        } else {
          moments[usedOnDisk().includes(next) ? 'after the burn' : 'before the burn'] += 1;
        }
        assert.ok(!usedBefore.includes(next));
      }
      const used = await checkAfterRestart();
      const chainNext = used.length > 0 ? Math.max(...used) : 0;
      const last = await steps.sign(host, request(KILLS, chainNext), { lost: true });
      assert.equal(last.failed, undefined, last.message);
      assert.ok(!released.has(last.done.leaf), 'the signing after the last kill takes a new leaf');
      assert.ok(!used.includes(last.done.leaf));
      await host.close();
    } finally {
      for (const [moment, n] of Object.entries(moments)) t.diagnostic(`killed ${moment}: ${n}`);
      console.log(`real_kills: ${kills} count`);
      console.log(`real_reused_leaves: ${reused} count`);
    }
    assert.equal(reused, 0);
  });
});
