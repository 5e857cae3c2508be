// Older copies that the witness cannot lift, in the real program, driven on its screens as a user
// would: an older vault put back with its witness deleted, or with one octet of the witness
// changed (anywhere: the tag, the magic, the format, the id, the counter); a restore from the 24
// words on a second computer while a signature of the first has not reached the chain; and a seed
// of three accounts restored into a new data folder on the computer whose third account signed.
// Each older copy passes over keys at its next signing; one chain is followed across them all and
// every released signature is kept, checked by a second reading of digests and signatures, and no
// key is ever released with two digests. Screenshots go to artefacts/host/.

import assert from 'node:assert/strict';
import { cpSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { seedToWords, toHex } from '../../sdk/src/index.js';
import { SEED } from '../browser/sign-helpers.js';
import { FollowedChain } from './followed-chain.js';
import { skipWithoutHost, startHost, tempDir } from './harness.js';
import { step } from './page-steps.js';
import {
  holdAndHandOut,
  lockNow,
  review,
  shoot,
  signAnew,
  unlockTold,
  witnessRow,
} from './review-steps.js';
import * as steps from './signer-steps.js';

const PASSWORD = 'older copies 0123';
const ACCOUNTS = 3;
const VAULT_FILES = ['vault.tavu', 'vault.tavu.bak'];
const WITNESS_NAME = /^witness-[0-9a-f]{32}$/;

/** A computer's folders: data and state under a home of their own. */
function computer() {
  const home = tempDir();
  return { home, dataDir: join(home, 'data'), stateHome: join(home, 'state') };
}
const first = computer();

const chain = new FollowedChain();
const request = (account) => chain.request(account);
const record = (account, out) => chain.record(account, out);
const chainOf = (account) => chain.of(account);

async function start(where, env = {}) {
  const h = await startHost({
    env: {
      QUORVEL_DATA_DIR: where.dataDir,
      XDG_STATE_HOME: where.stateHome,
      HOME: where.home,
      ...env,
    },
  });
  await h.setTimeouts({ script: 120_000 });
  await h.setWindowRect({ width: 1100, height: 720 });
  return h;
}

/** Reviews a request the user may hold, holds it and keeps the hand-out. */
async function signOn(h, account) {
  const shown = await review(h, request(account));
  assert.equal(shown.hold, true, JSON.stringify(shown));
  return record(account, await holdAndHandOut(h));
}

const witnessFolder = (where) => join(where.stateHome, 'app.quorvel.signer');
function witnessFile(where) {
  const [name] = readdirSync(witnessFolder(where)).filter((n) => WITNESS_NAME.test(n));
  return { name, path: join(witnessFolder(where), name) };
}
const snapshot = (where) =>
  Object.fromEntries(VAULT_FILES.map((n) => [n, readFileSync(join(where.dataDir, n))]));
const putBack = (where, files) => {
  for (const [name, octets] of Object.entries(files))
    writeFileSync(join(where.dataDir, name), octets);
};
function changeOctet(path, at) {
  const octets = readFileSync(path);
  const i = at < 0 ? octets.length + at : at;
  octets[i] ^= 0x01;
  writeFileSync(path, octets);
}

/** What the page passes over at an older copy's next signing. */
const passOverKeys = (h) => step(h, `return (await import('./js/ledger.js')).PASS_OVER_KEYS;`);

/**
 * The review of an older copy: the hold, with a notice that names the keys passed over, at the
 * key `leaf` the chain's next key plus the keys passed over.
 */
function assertPassesOver(shown, from, count) {
  assert.equal(shown.hold, true, JSON.stringify(shown));
  assert.equal(shown.leaf, from + count);
  const told = shown.notices.find((n) => /passed over/.test(n));
  assert.ok(told, `a notice of the keys passed over among ${JSON.stringify(shown.notices)}`);
  assert.match(told, new RegExp(`#${from}\\b`));
  assert.match(told, new RegExp(`#${from + count - 1}\\b`));
}

/**
 * The restore screen walked with the 24 words, the password and the number of accounts, in a
 * program with no vault; resolves to what its password step says and whether it asks for keys
 * used before, once the accounts are rebuilt and open, or to { failed } with what the rebuild
 * said when it did not finish.
 */
const restoreWith = (h, words, accounts) =>
  step(
    h,
    `await until(() => route() === 'welcome');
     await click('#welcome-restore');
     await until(() => route() === 'restore');
     for (let i = 0; i < 24; i += 1) await type('#rw-' + i, args[0][i]);
     await until(() => !document.getElementById('restore-next').disabled);
     // Enter in the last word's box goes on, the box losing its focus as its step goes.
     document.getElementById('rw-23').dispatchEvent(
       new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }),
     );
     await el('input[name="new-password"]');
     const told = document.getElementById('main').textContent;
     const asksKeysUsed = Boolean(document.querySelector('input[name="keys-used"]'));
     await type('input[name="new-password"]', args[1]);
     await type('input[name="confirm-password"]', args[1]);
     await type('input[name="accounts-used"]', String(args[2]));
     await click('#restore-password-next');
     await until(() => document.querySelector('#build-done, .build-status.is-bad'));
     if (!document.querySelector('#build-done')) return { failed: document.querySelector('.build-status').textContent };
     await click('#build-done');
     await until(() => route() === 'accounts');
     return { told, asksKeysUsed };`,
    words,
    PASSWORD,
    accounts,
  );

describe(
  'older copies the witness cannot lift, in the real program',
  { skip: skipWithoutHost() },
  () => {
    let host;
    let pass;

    before(async () => {
      host = await start(first);
      const created = await steps.create(host, toHex(SEED).slice(2), PASSWORD);
      assert.equal(created.failed, undefined, created.message);
      for (let i = 1; i < ACCOUNTS; i += 1) {
        const added = await steps.addAccount(host);
        assert.equal(added.failed, undefined, added.message);
      }
      chain.trees = (await steps.look(host)).view.accounts.map((a) => a.trees[0]);
      pass = await passOverKeys(host);
      assert.ok(pass >= 1);
      // Started again as the user would find it: locked.
      await host.close();
      host = await start(first);
      assert.equal(await unlockTold(host, PASSWORD), null);
    });
    after(async () => {
      await host?.close();
      // What every test left: no key released with two digests.
      assert.ok(chain.noKeyTwice());
    });

    test('the walk: three accounts restored into a new data folder where the third had signed key #0', async () => {
      const signed = await signOn(host, 2);
      assert.equal(signed.leaf, 0);
      await host.close();
      // The same computer (its state folder), a new data folder, the same words.
      const second = { ...first, dataDir: join(tempDir(), 'data') };
      const restored = await start(second);
      try {
        const rebuilt = await restoreWith(restored, seedToWords(SEED), ACCOUNTS);
        assert.equal(rebuilt.failed, undefined, rebuilt.failed);
        // The review knows key #0 as used (this computer's witness): it says so, and offers a
        // key above it, either to hold or, over key #0 not yet on the chain, once LOST is typed.
        const shown = await review(restored, request(2));
        assert.ok(shown.hold || shown.inFlight, JSON.stringify(shown));
        if (shown.hold) assert.ok(shown.leaf > signed.leaf, `the review offers key #${shown.leaf}`);
        else assert.match(shown.inFlight, new RegExp(`Key #${signed.leaf} was used`));
        const out = shown.hold ? await holdAndHandOut(restored) : await signAnew(restored);
        assert.equal(out.refused, undefined, `${out.refused}: ${out.message}`);
        assert.ok(record(2, out).leaf > signed.leaf);
      } finally {
        await restored.close();
        host = await start(first);
        await unlockTold(host, PASSWORD);
      }
    });

    test('(a) an older vault put back and its witness deleted: told at unlock, keys passed over, none signs twice', async () => {
      chain.deliver(0, (await signOn(host, 0)).leaf);
      const older = snapshot(first);
      // The newer copy: a signature the chain never sees, and LOST typed over it as often as allowed.
      const newer = [await signOn(host, 0)];
      for (let i = 1; i < pass; i += 1) {
        const shown = await review(host, request(0));
        assert.ok(shown.inFlight, JSON.stringify(shown));
        newer.push(record(0, await signAnew(host)));
      }
      assert.deepEqual(
        newer.map((o) => o.leaf),
        newer.map((_, i) => chainOf(0).next + i),
      );
      // Once more is refused (checked once the older copy has signed); the last signature can
      // still be shown again.
      const capped = await review(host, request(0));
      assert.ok(capped.controls.includes('show-again'), JSON.stringify(capped));
      const anew = await step(
        host,
        `if (document.getElementById('lost-typed')) await type('#lost-typed', 'lost');
       await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
       const button = document.getElementById('sign-anew');
       return { allowed: Boolean(button && !button.disabled), told: document.getElementById('in-flight').textContent };`,
      );
      await shoot(host, 'older-lost-capped', '#in-flight');

      await host.close();
      const witness = witnessFile(first);
      putBack(first, older);
      rmSync(witness.path);
      host = await start(first);
      const told = await unlockTold(host, PASSWORD);
      assert.equal(told?.title, 'Opened an older copy');
      assert.ok(told.text.includes(witness.name), told.text);
      assert.match(told.text, /missing/);
      assert.match((await witnessRow(host)).state, /^Up to date/);

      const shown = await review(host, request(0));
      assertPassesOver(shown, chainOf(0).next, pass);
      await shoot(host, 'older-passed-over');
      const signed = record(0, await holdAndHandOut(host));
      assert.equal(signed.leaf, chainOf(0).next + pass);
      chain.deliver(0, signed.leaf);
      assert.equal(anew.allowed, false, `no fifth key in a row: ${anew.told}`);
    });

    test('(b) an older vault put back and one octet of the witness changed, anywhere: damaged, keys passed over', async () => {
      chain.deliver(0, (await signOn(host, 0)).leaf);
      const older = snapshot(first);
      const inFlight = await signOn(host, 0);
      assert.equal(inFlight.leaf, chainOf(0).next);
      await host.close();
      putBack(first, older);
      const witness = witnessFile(first);
      changeOctet(witness.path, -1);
      host = await start(first);
      const told = await unlockTold(host, PASSWORD);
      assert.equal(told?.title, 'Opened an older copy');
      assert.ok(told.text.includes(witness.name), told.text);
      assert.match(told.text, /damaged/);
      assert.match((await witnessRow(host)).state, /^Up to date/);

      // Nothing in the witness is believed before its tag: its magic, format, id or burn counter
      // changed reads as damaged as well, never as a newer version's or another seed's record.
      for (const at of [0, 8, 9, 30]) {
        await lockNow(host);
        changeOctet(witness.path, at);
        const again = await unlockTold(host, PASSWORD);
        assert.equal(again?.title, 'Opened an older copy', `octet ${at}`);
        assert.match(again.text, /damaged/, `octet ${at}`);
        assert.match((await witnessRow(host)).state, /^Up to date/, `octet ${at}`);
      }

      // Found out five times, the copy still passes over the same keys.
      const shown = await review(host, request(0));
      assertPassesOver(shown, chainOf(0).next, pass);
      const signed = record(0, await holdAndHandOut(host));
      assert.ok(signed.leaf > inFlight.leaf);
      chain.deliver(0, signed.leaf);
    });

    test('(e) a restore on a second computer while a signature of the first has not reached the chain', async () => {
      const pending = await signOn(host, 0);
      assert.equal(pending.leaf, chainOf(0).next);
      await host.close();
      const second = computer();
      const restored = await start(second);
      try {
        const { told, asksKeysUsed, failed } = await restoreWith(restored, seedToWords(SEED), 1);
        assert.equal(failed, undefined, failed);
        assert.equal(asksKeysUsed, false, 'no count of keys used before');
        assert.doesNotMatch(told, /so 0 is safe/);
        assert.match(told, /passes over/);
        const shown = await review(restored, request(0));
        assertPassesOver(shown, chainOf(0).next, pass);
        await shoot(restored, 'restored-passed-over');
        const out = record(0, await holdAndHandOut(restored));
        assert.equal(out.leaf, pending.leaf + pass);
        chain.deliver(0, out.leaf);
      } finally {
        await restored.close();
        host = await start(first);
        await unlockTold(host, PASSWORD);
      }
    });
  },
);
