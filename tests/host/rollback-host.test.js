// Older vaults and signatures the chain has not seen, in the real program, driven on its screens
// through WebKitWebDriver as a user would: the data folder put back from a snapshot; the backup
// file copied over the vault after two signings; a request that claims the tree used up, only
// read; a second request for the nonce just signed; the program ended in the middle of a signing;
// a copy of the folder run at the same time under another data folder, both unlocked before either
// signs; and a witness that something else stands in the way of. One chain is followed across
// them all (its nonce and next key), every released signature is kept, and no key is ever
// released with two digests. The rollback witness lives in a state folder every start shares.
// Screenshots of the new blocks at 1,100 x 720 and 960 x 640 go to artefacts/host/.

import assert from 'node:assert/strict';
import { cpSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fromJson } from '../../sdk/src/index.js';
import {
  PASSWORD,
  request as sampleRequest,
  storedBlob,
  treeOf,
  vaultDoc,
} from '../browser/sign-helpers.js';
import { checkSigned } from '../signed-oracle.js';
import { skipWithoutHost, startHost, tempDir } from './harness.js';
import { holdWithPointer, step } from './page-steps.js';
import {
  bring,
  holdAndHandOut,
  showAgain,
  shoot as shootAs,
  signAnew,
  stripText,
  unlockOn as unlockAs,
} from './review-steps.js';

const home = tempDir();
const dataDir = join(home, 'data');
const stateHome = join(home, 'state');
const VAULT_FILES = ['vault.tavu', 'vault.tavu.bak'];

// The chain as the online computer reports it, and every signature that left the program.
const chain = { nonce: 0, next: 0 };
const released = new Map(); // key -> { digest, file }
let serial = 0;

/** A request with the chain's report (fields may be replaced), for an action of its own. */
function request(over = {}) {
  serial += 1;
  return sampleRequest({
    nonce: chain.nonce,
    nextLeaf: chain.next,
    deadline: Math.floor(Date.now() / 1000) + 3600,
    action: {
      kind: 'execute',
      target: '0x' + '7e'.repeat(20),
      value: BigInt(serial) * 10n ** 15n,
      data: '0x',
      gasLimit: 100_000n,
    },
    ...over,
  });
}

/** Keeps a hand-out; the same key again must be the very same octets. */
function record(out) {
  const before = released.get(out.leaf);
  if (before) assert.deepEqual(out, { leaf: out.leaf, ...before }, `key #${out.leaf} again`);
  released.set(out.leaf, { digest: out.digest, file: out.file });
}

/** The chain takes the signature of `leaf`: its next key moves past it and its nonce on. */
function deliver(leaf) {
  chain.next = Math.max(chain.next, leaf + 1);
  chain.nonce += 1;
}

async function start(env = {}) {
  const h = await startHost({
    env: { QUORVEL_DATA_DIR: dataDir, XDG_STATE_HOME: stateHome, HOME: home, ...env },
  });
  await h.setTimeouts({ script: 120_000 });
  await h.setWindowRect({ width: 1100, height: 720 });
  return h;
}

const unlockOn = (h) => unlockAs(h, PASSWORD);
const shoot = (h, name, css) => shootAs(h, `rollback-${name}`, css);

/** Brings a request that the review lets the user hold, signs it and reads the hand-out. */
async function signOn(h, req = request()) {
  assert.deepEqual(await bring(h, req), { hold: true });
  return stripText(await holdAndHandOut(h));
}

const snapshot = () =>
  Object.fromEntries(VAULT_FILES.map((n) => [n, readFileSync(join(dataDir, n))]));

describe(
  'older vaults and signatures in flight, in the real program',
  { skip: skipWithoutHost() },
  () => {
    let host;

    before(async () => {
      mkdirSync(dataDir);
      writeFileSync(join(dataDir, 'vault.tavu'), Buffer.from(storedBlob(vaultDoc()), 'base64'));
      host = await start();
      assert.equal(await unlockOn(host), null);
    });
    after(async () => {
      await host?.close();
      // What every test left: no key released with two digests, none twice in the map.
      assert.equal(released.size, new Set([...released.values()].map((r) => r.digest)).size);
    });

    test('(a) the data folder put back from a snapshot: told at unlock, and no key reused', async () => {
      const first = await signOn(host);
      assert.equal(first.leaf, 0);
      record(first);
      deliver(0);
      const saved = snapshot();
      const second = await signOn(host);
      assert.equal(second.leaf, 1);
      record(second);
      // The chain never sees key 1; the folder is put back as it was before it.
      await host.close();
      for (const [name, octets] of Object.entries(saved))
        writeFileSync(join(dataDir, name), octets);

      host = await start();
      assert.equal(
        await unlockOn(host),
        'This vault is older than the one this computer last saved. Another copy signed after this one was made (a snapshot put back, the backup copied over the vault file, or a copy of the folder open at the same time); so that no key signs twice, this vault now starts after every key that copy used, with 1 of its keys passed over.',
      );
      await shoot(host, 'older-copy');
      await step(host, `await click('#backup-ok');`);

      const shown = await bring(host, request());
      assert.equal(
        shown.inFlight,
        'Not on the chain yet. Key #1 was used by another copy of this vault and has not reached the chain yet. Its signature is not in this copy.',
      );
      assert.deepEqual(shown.controls.slice(0, 2), ['lost-typed', 'sign-anew']);
      const anew = stripText(await signAnew(host));
      assert.equal(anew.leaf, 2, 'above every key the witness knows');
      record(anew);
      deliver(2);
    });

    test('(b) the backup copied over the vault after two signings, the chain seeing the first', async () => {
      record(await signOn(host));
      deliver(3);
      const kept = await signOn(host);
      assert.equal(kept.leaf, 4);
      record(kept);
      await host.close();
      cpSync(join(dataDir, 'vault.tavu.bak'), join(dataDir, 'vault.tavu'));

      host = await start();
      await unlockOn(host);
      await step(host, `document.getElementById('backup-ok')?.click();`);
      // The chain's next request for that nonce: the signature of key 4 comes first, as it was.
      const shown = await bring(host, request());
      assert.match(shown.inFlight, /^Not on the chain yet\. Key #4 was used for “Send [\d.]+ ETH”/);
      assert.deepEqual(shown.controls.slice(0, 3), ['show-again', 'lost-typed', 'sign-anew']);
      const again = await showAgain(host);
      assert.deepEqual(stripText(again), kept, 'the same octets');
      record(stripText(again));
      deliver(4);
    });

    test('(d) a request claiming every key used, only read: the honest request after it signs', async () => {
      const claim = await bring(host, request({ nextLeaf: 1024 }));
      assert.equal(claim.refused, 'Used up on the chain');
      assert.match(claim.message, /up to #1023, which leaves none for this action/);
      await host.close();
      host = await start();
      assert.equal(await unlockOn(host), null);
      const honest = await signOn(host);
      assert.equal(honest.leaf, chain.next);
      record(honest);
      deliver(honest.leaf);
    });

    test('(e) a second request for the nonce just signed: "Show it again" first, LOST to sign anew', async () => {
      const first = await signOn(host);
      record(first);
      const second = request();
      const shown = await bring(host, second);
      assert.match(
        shown.inFlight,
        new RegExp(
          `^Not on the chain yet\\. Key #${first.leaf} was used for “.+” \\(nonce ${chain.nonce}, just now\\) and has not reached the chain yet\\. Show it again to hand out that very signature\\.$`,
        ),
      );
      assert.deepEqual(shown.controls, ['show-again', 'lost-typed', 'sign-anew', 'Start over']);
      const locked = await step(host, `return document.getElementById('sign-anew').disabled;`);
      assert.equal(locked, true);
      await shoot(host, 'in-flight', '#in-flight');
      assert.deepEqual(stripText(await showAgain(host)), first);

      await bring(host, second);
      const anew = stripText(await signAnew(host));
      assert.equal(anew.leaf, first.leaf + 1);
      record(anew);
      deliver(anew.leaf);
    });

    test('(f) the program ended in the middle of a signing: the result is shown again, octet for octet', async () => {
      assert.deepEqual(await bring(host, request()), { hold: true });
      // Whatever the job makes is noted as it is made, before the hand-out is drawn.
      await step(
        host,
        `const { flow } = await import('./js/screens/sign-flow.js');
       const signing = await import('./js/signing.js');
       window.__watch = setInterval(() => {
         if (!flow.job || window.__made) return;
         flow.job.promise.then((r) => {
           window.__made = new TextDecoder().decode(signing.signedFileBytes(r.signed));
         });
       }, 5);`,
      );
      await holdWithPointer(host, '#hold-sign', 1400);
      const made = await step(host, `return await until(() => window.__made);`);
      await host.kill();

      host = await start();
      assert.equal(await unlockOn(host), null);
      const offered = await step(
        host,
        `location.hash = '#/sign';
       await until(() => route() === 'sign');
       return (await el('.sign-steps .notice-warn strong')).textContent;`,
      );
      const signed = fromJson(made);
      assert.match(
        offered,
        new RegExp(
          `^Key #${signed.leaf} was used for “Send [\\d.]+ ETH”, but its signature was not handed out\\.$`,
        ),
      );
      await shoot(host, 'not-handed-out');
      const again = await showAgain(host, '.sign-steps .notice-warn button');
      assert.equal(again.text, made, 'the very octets');
      const found = checkSigned(JSON.parse(again.text), treeOf(0, 0).pubSeed);
      assert.deepEqual(
        { digestMatches: found.digestMatches, reachesRoot: found.reachesRoot },
        { digestMatches: true, reachesRoot: true },
      );
      record(stripText(again));
      deliver(again.leaf);
    });

    test('(c) a copy of the folder running under another data folder: refused, then another key', async () => {
      const copyDir = join(home, 'copy');
      cpSync(dataDir, copyDir, { recursive: true });
      const copy = await start({ QUORVEL_DATA_DIR: copyDir });
      try {
        // Both are open before either signs, and both get the chain's same report; the copy's
        // review is on screen when this program signs.
        assert.equal(await unlockOn(copy), null);
        assert.deepEqual(await bring(copy, request()), { hold: true });
        const here = await signOn(host);
        record(here);
        const refused = await holdAndHandOut(copy);
        assert.deepEqual(refused, {
          refused: 'Another copy signed meanwhile',
          message: `Another copy of this vault signed with key #${here.leaf} of this tree after this one was opened. Nothing was signed here, and this copy now counts that key as used. Close the other copy, then bring the request again.`,
        });
        await shoot(copy, 'other-copy');
        const shown = await bring(copy, request());
        assert.match(shown.inFlight, new RegExp(`Key #${here.leaf} was used by another copy`));
        const there = stripText(await signAnew(copy));
        assert.equal(there.leaf, here.leaf + 1);
        record(there);
        // The online computer relays the copy's signature; this program's one is never relayed.
        deliver(there.leaf);
      } finally {
        await copy.close();
      }
    });

    test('a witness that something else stands in the way of: Settings says so, nothing is signed', async () => {
      await host.close();
      const folder = join(stateHome, 'app.quorvel.signer');
      const [name] = readdirSync(folder).filter((n) => /^witness-[0-9a-f]{32}$/.test(n));
      const witness = readFileSync(join(folder, name));
      rmSync(join(folder, name));
      mkdirSync(join(folder, name));
      try {
        host = await start();
        assert.equal(await unlockOn(host), null, 'the vault still opens');
        const said = await step(
          host,
          `location.hash = '#/settings';
         await until(() => route() === 'settings');
         const state = (await el('#witness-state')).textContent;
         const notice = document.querySelector('.settings-section .notice-danger').textContent;
         return { state, notice };`,
        );
        assert.equal(said.state, 'Cannot be read.');
        assert.match(
          said.notice,
          new RegExp(`^Something other than a record is in the way: ${name}, `),
        );
        await shoot(host, 'settings-witness', '.settings-section .notice-danger');
        // The review already says what the hold would refuse.
        const refused = await bring(host, request());
        assert.equal(refused.refused, 'Cannot check for older copies');
      } finally {
        await host.close();
        rmSync(join(folder, name), { recursive: true });
        writeFileSync(join(folder, name), witness);
        host = await start();
        await unlockOn(host);
      }
    });
  },
);
