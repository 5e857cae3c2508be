// The vault files in the real program, under the failures a vault must survive: a damaged vault
// file (the host says so in a dialog of its own before the page gets the backup), a second copy of
// the program on the same folder reached another way, and a vault changed on disk behind the
// program's back.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { HOST_BINARY, skipWithoutHost, startHost, tempDir } from './harness.js';

const IDENTIFIER = JSON.parse(
  readFileSync(new URL('../../config/app.json', import.meta.url), 'utf8'),
).identifier;

const blob = (fill, length = 64) => {
  const bytes = Buffer.alloc(length, fill);
  bytes.write('TAVUVLT1');
  return bytes;
};

// Runs in the page: saves the given blobs in turn through the page's own bridge module.
const saveAll = (host, ...blobs) =>
  host.run(
    async (blobs) => {
      const p = await import('./js/platform.js');
      for (const b of blobs) await p.vaultSave(Uint8Array.from(b));
    },
    blobs.map((b) => [...b]),
  );

// Runs in the page: what a load answers, or its failure text.
const load = (host, options) =>
  host.run(async (options) => {
    const p = await import('./js/platform.js');
    return p.vaultLoad(options ?? undefined).then(
      (v) => v && { bytes: Array.from(v.bytes), backup: v.backup },
      (e) => `failed: ${e}`,
    );
  }, options);

const save = (host, b) =>
  host.run(
    async (b) => {
      const p = await import('./js/platform.js');
      return p.vaultSave(Uint8Array.from(b)).then(
        () => 'saved',
        (e) => `failed: ${e}`,
      );
    },
    [...b],
  );

describe('the vault files in the real host', { skip: skipWithoutHost() }, () => {
  const home = tempDir();
  const dataDir = join(home, 'data');
  const xDialog = join(tempDir(), 'x-dialog');
  let host;

  before(async () => {
    execFileSync('cc', [
      '-O1',
      '-o',
      xDialog,
      new URL('./x-dialog.c', import.meta.url).pathname,
      '-lX11',
      '-lXtst',
    ]);
    host = await startHost({ env: { QUORVEL_DATA_DIR: dataDir } });
  });
  after(() => host?.close());

  const dialog = (action, timeoutMs) =>
    new Promise((resolve) => {
      spawn(xDialog, [action, 'Damaged vault file', String(timeoutMs)], { stdio: 'ignore' }).on(
        'exit',
        resolve,
      );
    });

  test('a damaged vault file: the host tells the user before the page gets the backup', async () => {
    await saveAll(host, blob(1), blob(2));
    const backupTime = Number(
      statSync(join(dataDir, 'vault.tavu.bak'), { bigint: true }).mtimeNs / 1000000n,
    );
    writeFileSync(join(dataDir, 'vault.tavu'), 'TAVU'); // cut short: not a vault

    // The load waits for the dialog, and the page's answer for the user to close it.
    await host.run(async () => {
      const p = await import('./js/platform.js');
      window.pendingLoad = null;
      p.vaultLoad().then((v) => {
        window.pendingLoad = { bytes: Array.from(v.bytes), backup: v.backup };
      });
    });
    assert.equal(await dialog('wait', 15000), 0, 'no dialog appeared');
    assert.equal(
      await host.run(async () => window.pendingLoad),
      null,
      'answered before the dialog',
    );
    assert.equal(await dialog('close', 5000), 0);
    let answered = null;
    for (const until = Date.now() + 10000; !answered && Date.now() < until;) {
      answered = await host.run(async () => window.pendingLoad);
    }
    assert.deepEqual(answered, { bytes: [...blob(1)], backup: { time: backupTime } });

    // Asked for, the backup comes at once, with no dialog.
    assert.deepEqual(await load(host, { from: 'backup' }), {
      bytes: [...blob(1)],
      backup: { time: backupTime },
    });
    // The next save replaces the damaged file.
    assert.equal(await save(host, blob(3)), 'saved');
    assert.deepEqual(await load(host), { bytes: [...blob(3)], backup: null });
  });

  test('a vault changed behind the program is not overwritten until it is opened again', async () => {
    writeFileSync(join(dataDir, 'vault.tavu'), blob(9));
    assert.equal(
      await save(host, blob(4)),
      'failed: could not save the vault: the vault changed on disk since it was opened; open it again',
    );
    assert.deepEqual(readFileSync(join(dataDir, 'vault.tavu')), blob(9));
    assert.deepEqual(await load(host), { bytes: [...blob(9)], backup: null });
    assert.equal(await save(host, blob(4)), 'saved');
  });

  test('a second copy on the same folder, reached by another path or environment, does not start', () => {
    symlinkSync(dataDir, join(home, 'link'));
    mkdirSync(join(home, 'share'));
    symlinkSync(dataDir, join(home, 'share', IDENTIFIER));
    const elsewhere = tempDir();
    const base = { ...process.env, TMPDIR: elsewhere, XDG_RUNTIME_DIR: elsewhere };
    delete base.QUORVEL_DATA_DIR;
    for (const env of [
      { ...base, QUORVEL_DATA_DIR: join(home, 'link') },
      { ...base, XDG_DATA_HOME: join(home, 'share') },
    ]) {
      const second = spawnSync(HOST_BINARY, [], { env, encoding: 'utf8', timeout: 20000 });
      assert.equal(second.status, 1, second.stderr);
      assert.match(second.stderr, /^Quorvel is already running with the data folder /);
    }
  });
});

describe('two copies started before their data folder exists', { skip: skipWithoutHost() }, () => {
  const dataDir = join(tempDir(), 'not-yet');
  let first;
  let second;

  before(async () => {
    first = await startHost({ env: { QUORVEL_DATA_DIR: dataDir } });
    second = await startHost({ env: { QUORVEL_DATA_DIR: dataDir } });
  });
  after(async () => {
    await first?.close();
    await second?.close();
  });

  test('the first to save holds the folder; the other is kept out of it', async () => {
    assert.equal(await save(first, blob(1)), 'saved');
    const busy = 'another copy of Quorvel is using this data folder';
    assert.equal(await load(second), `failed: could not read the vault: ${busy}`);
    assert.equal(await save(second, blob(2)), `failed: could not save the vault: ${busy}`);
    assert.deepEqual(readFileSync(join(dataDir, 'vault.tavu')), blob(1));
    assert.deepEqual(await load(first), { bytes: [...blob(1)], backup: null });
  });
});
