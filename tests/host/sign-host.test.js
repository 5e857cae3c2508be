// The Sign screen in the real program, driven through WebKitWebDriver: a request pasted,
// reviewed, held with W3C pointer actions and signed; the signed file saved through the real
// GTK "Save as" dialog (closed once, then accepted with its suggested name in the user's
// Documents, where it opens) and checked in Node by a second implementation; the camera, which this machine lacks,
// ends in its sentence rather than a hang. Screenshots of every step go to artefacts/host/.

import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fromJson, toJson } from '../../sdk/src/index.js';
import { leafHash, pubSeedOf } from '../../scripts/make-tree-fixture.mjs';
import {
  PASSWORD,
  SEED,
  framesOf,
  request,
  storedBlob,
  treeOf,
  vaultDoc,
} from '../browser/sign-helpers.js';
import { skipWithoutHost, startHost, tempDir, xDialog } from './harness.js';
import { artefact, holdWithPointer, step, unlockTo } from './page-steps.js';
import { checkSigned } from '../signed-oracle.js';

describe('the Sign screen in the real program', { skip: skipWithoutHost() }, () => {
  let host;
  const home = tempDir();
  const dataDir = join(home, 'data');
  const saves = join(home, 'Documents');
  const shoot = async (name) => {
    await step(
      host,
      'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));',
    );
    writeFileSync(
      artefact(`host/sign-${name}.png`),
      Buffer.from(await host.screenshot(), 'base64'),
    );
  };

  before(async () => {
    mkdirSync(dataDir);
    mkdirSync(saves);
    writeFileSync(join(dataDir, 'vault.tavu'), Buffer.from(storedBlob(vaultDoc()), 'base64'));
    // The "Save as" dialog opens in the user's Documents: the test's own.
    host = await startHost({
      env: { QUORVEL_DATA_DIR: dataDir, HOME: home, XDG_CONFIG_HOME: join(home, '.config') },
    });
    await host.setTimeouts({ script: 60_000 });
    await host.setWindowRect({ width: 1100, height: 720 });
    await unlockTo(host, PASSWORD, 'sign');
  });
  after(() => host?.close());

  test('pasted, reviewed, held, signed, and saved through the real "Save as" dialog', async () => {
    const req = request({ nonce: 12, nextLeaf: 2 });
    await shoot('0-scan');
    await step(host, `await click('.seg-tab[data-id="paste"]'); await el('#paste-box');`);
    await step(host, `await type('#paste-box', args[0]);`, framesOf(req, 120).join('\n'));
    await shoot('0-paste');
    await step(host, `await click('#paste-go'); await el('#hold-sign');`);
    await shoot('1-review');

    // The hold, as a user's pointer: move onto the button, press, wait, let go.
    await holdWithPointer(host, '#hold-sign', 1400);
    await step(host, `await el('.signing');`);
    await shoot('2-signing');
    await step(host, `await el('#save-signed');`);
    await shoot('3-handout');

    // Closed once: nothing saved, the button stays usable.
    const closed = xDialog('close', 'Save as', '20000');
    const closedToast = await step(
      host,
      `await click('#save-signed');
       const t = await until(() => document.querySelector('.toast-info'));
       return t.textContent;`,
    );
    assert.equal(await closed, 0, 'no "Save as" window appeared');
    assert.equal(closedToast, 'Not saved: the dialog was closed.');

    // Then accepted with the name it suggests, in the folder it opens in.
    const accepted = xDialog('type', 'Save as', '', '20000');
    const shown = await step(
      host,
      `await until(() => !document.getElementById('save-signed').disabled);
       await click('#save-signed');
       const line = await until(() => { const p = document.getElementById('saved-path'); return !p.hidden && p; });
       return { path: line.textContent, toast: document.querySelector('.toast-ok')?.textContent };`,
    );
    assert.equal(await accepted, 0);
    const name = `tavu-signed-${req.account.slice(2, 10)}-n12-k2.json`;
    assert.deepEqual(shown, { path: join(saves, name), toast: 'Signed file saved' });
    await shoot('3-handout-saved');

    const signed = fromJson(readFileSync(shown.path, 'utf8'));
    assert.equal(signed.leaf, 2);
    assert.equal(toJson(signed.request.action), toJson(req.action));
    const { pubSeed } = treeOf(0, 0);
    const found = checkSigned(JSON.parse(readFileSync(shown.path, 'utf8')), pubSeed);
    assert.deepEqual(
      { digestMatches: found.digestMatches, reachesRoot: found.reachesRoot },
      { digestMatches: true, reachesRoot: true },
    );
    // The leaf the signature stands for is the one the seed gives, by the fixture's own tree code.
    const id = { chainId: 4663, account: 0, generation: 0 };
    assert.equal(
      found.leafHash,
      '0x' + Buffer.from(leafHash(SEED, id, 2, pubSeedOf(SEED, id))).toString('hex'),
    );
  });

  test('the camera, absent here, ends in its sentence', async () => {
    const shown = await step(
      host,
      `[...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign another').click();
       await click('.seg-tab[data-id="scan"]');
       await click('#cam-start');
       const line = await until(() => { const e = document.querySelector('.cam-error'); return e && !e.hidden && e; });
       return { error: line.textContent, startEnabled: !document.getElementById('cam-start').disabled };`,
    );
    assert.ok(shown.startEnabled);
    // WebKitGTK reports a computer without a camera as one that cannot meet the request; the
    // device list says there is none.
    assert.equal(shown.error, 'No camera found on this computer. Use Paste or Open file instead.');
    await shoot('0-scan-no-camera');
  });

  test('the compose step and a refusal, as the real web view draws them', async () => {
    const paste = (req) =>
      step(
        host,
        `await click('.seg-tab[data-id="paste"]');
           await type('#paste-box', args[0]);
           await click('#paste-go');`,
        toJson(req),
      );
    await paste(request({ nonce: 20, action: null }));
    await step(host, `await el('#compose-review');`);
    await shoot('1-compose');
    await step(
      host,
      `[...document.querySelectorAll('button')].find((b) => b.textContent === 'Start over').click();
         await el('.seg-tab');`,
    );
    await paste(request({ nonce: 3 }));
    const title = await step(host, `return (await el('.refusal-title')).textContent;`);
    assert.equal(title, 'Older than what this computer already signed');
    await shoot('refusal');
  });
});
