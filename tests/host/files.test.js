// The vault commands and save_file in the real program: through the page's own bridge module and
// the real command channel, with the real GTK "Save as" dialog, and a second copy of the program
// started on the same data directory.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  existsSync,
  linkSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { HOST_BINARY, skipWithoutHost, startHost, tempDir, xDialog } from './harness.js';

describe('vault and hand-out files in the real host', { skip: skipWithoutHost() }, () => {
  let host;
  const home = tempDir();
  const dataDir = join(home, 'data');
  const papers = join(home, 'Papers');
  const stateDir = join(home, 'state');

  before(async () => {
    // The documents folder comes from the user's XDG folder list, as on a desktop.
    mkdirSync(join(home, 'config'));
    writeFileSync(join(home, 'config', 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Papers"\n');
    host = await startHost({
      env: {
        QUORVEL_DATA_DIR: dataDir,
        HOME: home,
        XDG_CONFIG_HOME: join(home, 'config'),
        XDG_STATE_HOME: stateDir,
      },
    });
  });
  after(async () => {
    await host?.close();
  });

  test('the page saves, loads and wipes a vault through the real channel', async () => {
    const result = await host.run(async () => {
      const p = await import('./js/platform.js');
      const blob = (fill, n) => {
        const b = new Uint8Array(n).fill(fill);
        b.set(new TextEncoder().encode('TAVUVLT1'));
        return b;
      };
      const steps = { before: (await p.vaultLoad()) === undefined };
      await p.vaultSave(blob(1, 70000));
      await p.vaultSave(blob(2, 9));
      const loaded = await p.vaultLoad();
      steps.loaded = Array.from(loaded.bytes);
      steps.backup = loaded.backup;
      steps.refused = await p.vaultSave(new Uint8Array(12)).then(
        () => 'saved',
        (e) => e.message,
      );
      steps.tooShort = await window.__QUORVEL_BRIDGE__
        .invoke('vault_save', new TextEncoder().encode('TAVUVLT1'))
        .then(
          () => 'saved',
          (e) => e,
        );
      return steps;
    });
    assert.equal(result.before, true);
    assert.deepEqual(result.loaded, [...Buffer.from('TAVUVLT1'), 2]);
    assert.equal(result.backup, null);
    assert.equal(result.refused, 'refusing to save something that is not a vault');
    assert.equal(result.tooShort, 'could not save the vault: not a Quorvel vault');
    assert.deepEqual(readdirSync(dataDir).sort(), ['vault.tavu', 'vault.tavu.bak']);
    assert.equal(readFileSync(join(dataDir, 'vault.tavu.bak')).length, 70000);

    const wiped = await host.run(async () => {
      const p = await import('./js/platform.js');
      await p.vaultWipe();
      return (await p.vaultLoad()) === undefined;
    });
    assert.equal(wiped, true);
    assert.deepEqual(readdirSync(dataDir), []);
  });

  test('documents mode gives the name, then "-1", then "-2" before ".json"', async () => {
    const name = 'tavu-signed-1a2b3c4d-n7-k12.json';
    const paths = await host.run(async (name) => {
      const p = await import('./js/platform.js');
      const out = [];
      for (const text of ['one', 'two', 'three']) {
        out.push(await p.saveFile(name, new TextEncoder().encode(text), { mode: 'documents' }));
      }
      out.push(await p.saveFile('../../escape.json', new Uint8Array([1]), { mode: 'documents' }));
      return out;
    }, name);
    const folder = join(papers, 'Quorvel');
    assert.deepEqual(paths, [
      join(folder, name),
      join(folder, 'tavu-signed-1a2b3c4d-n7-k12-1.json'),
      join(folder, 'tavu-signed-1a2b3c4d-n7-k12-2.json'),
      join(folder, 'escape.json'),
    ]);
    assert.equal(readFileSync(paths[2], 'utf8'), 'three');
    assert.deepEqual(readdirSync(papers), ['Quorvel']);
  });

  // The dialog is GTK's own, played through X: WM_DELETE_WINDOW as from the close button of its
  // frame, and keystrokes through XTest (tests/host/x-dialog.c).
  const saveThroughDialog = (name, text) =>
    host.run(
      async (name, text) => {
        const p = await import('./js/platform.js');
        return p.saveFile(name, new TextEncoder().encode(text));
      },
      name,
      text,
    );

  test('closing the "Save as" dialog gives the empty text and writes nothing', async () => {
    const closed = xDialog('close', 'Save as', '15000');
    const answer = await saveThroughDialog('tavu-signed-1a2b3c4d-n7-k13.json', 'x');
    assert.equal(await closed, 0, 'no "Save as" window appeared');
    assert.equal(answer, '');
    assert.equal(existsSync(join(papers, 'Quorvel', 'tavu-signed-1a2b3c4d-n7-k13.json')), false);
  });

  test('choosing an existing file replaces it after the dialog asks', async () => {
    // Typed into the dialog, so lower-case letters, digits and / . - _ only.
    const folder = join(tmpdir(), `quorvel-dialog-${process.pid}-${Date.now()}`);
    mkdirSync(folder);
    const chosen = join(folder, 'chosen.json');
    writeFileSync(chosen, 'an older and longer content');
    const answer = saveThroughDialog('suggested.json', 'new');
    assert.equal(await xDialog('type', 'Save as', chosen, '15000'), 0);
    assert.equal(await xDialog('confirm', 'Save as', '15000'), 0, 'no replace question');
    assert.equal(await answer, chosen);
    assert.equal(readFileSync(chosen, 'utf8'), 'new');
  });

  test('"Save as" onto a link or a second name of the vault is refused and the vault kept', async () => {
    const vault = new Uint8Array(5000).fill(7);
    vault.set(Buffer.from('TAVUVLT1'));
    await host.run(async (bytes) => {
      const p = await import('./js/platform.js');
      await p.vaultSave(new Uint8Array(bytes));
    }, Array.from(vault));
    // Typed into the dialog, so lower-case letters, digits and / . - _ only; one file a folder,
    // or the dialog's completion list would take the keystrokes meant for its question.
    const base = join(tmpdir(), `quorvel-links-${process.pid}-${Date.now()}`);
    const links = { symlink: symlinkSync, hardlink: linkSync };
    for (const [kind, make] of Object.entries(links)) {
      const chosen = join(base + '-' + kind, 'signed.json');
      mkdirSync(dirname(chosen));
      make(join(dataDir, 'vault.tavu'), chosen);
      const answer = saveThroughDialog('suggested.json', 'signed').then(
        (path) => `saved to ${path}`,
        (error) => error.message,
      );
      assert.equal(await xDialog('type', 'Save as', chosen, '15000'), 0, kind);
      assert.equal(await xDialog('confirm', 'Save as', '15000'), 0, `no replace question: ${kind}`);
      assert.equal(
        await answer,
        'could not save: this is a vault file of Quorvel; choose another name',
        kind,
      );
    }
    assert.deepEqual(readFileSync(join(dataDir, 'vault.tavu')), Buffer.from(vault));
  });

  test('the witness loads and swaps through the real channel, in its own state folder', async () => {
    const id = '0123456789abcdef0123456789abcdef';
    const result = await host.run(async (id) => {
      const p = await import('./js/platform.js');
      const { keccak } = await import('./js/vendor/tavu-sdk.js');
      const hex = (b) => Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
      const first = await p.witnessLoad(id);
      await p.witnessSwap(id, new Uint8Array([1, 2, 3]), 'none');
      const second = await p.witnessLoad(id);
      const stale = await p.witnessSwap(id, new Uint8Array([4]), 'none').catch((e) => e);
      await p.witnessSwap(id, new Uint8Array([5, 6]), hex(keccak(second.bytes)));
      const badId = await p.witnessLoad('../x').catch((e) => e);
      return {
        first: { ...first, bytes: Array.from(first.bytes) },
        second: { ...second, bytes: Array.from(second.bytes) },
        stale,
        badId,
        last: Array.from((await p.witnessLoad(id)).bytes),
      };
    }, id);
    assert.deepEqual(result, {
      first: { bytes: [], state: 'missing', reason: '' },
      second: { bytes: [1, 2, 3], state: 'present', reason: '' },
      stale: 'could not save the witness: the witness changed since it was read',
      badId: 'could not use the witness: bad id',
      last: [5, 6],
    });
    const record = join(stateDir, 'app.quorvel.signer', `witness-${id}`);
    assert.deepEqual([...readFileSync(record)], [5, 6]);
    assert.equal(statSync(join(stateDir, 'app.quorvel.signer')).mode & 0o777, 0o700);

    rmSync(record);
    mkdirSync(record);
    const unreadable = await host.run(
      async (id) => (await import('./js/platform.js')).witnessLoad(id).then((w) => w.reason),
      id,
    );
    assert.equal(unreadable, 'not a regular file');
  });

  test('a second copy on the same data directory does not start; on another one it does', async () => {
    const env = { ...process.env, QUORVEL_DATA_DIR: dataDir };
    const second = spawnSync(HOST_BINARY, [], { env, encoding: 'utf8', timeout: 20000 });
    assert.equal(second.status, 1);
    assert.match(second.stderr, /^Quorvel is already running with the data folder /);
    assert.ok(second.stderr.includes(dataDir));

    const other = await startHost({ env: { QUORVEL_DATA_DIR: join(home, 'other') } });
    try {
      const flags = await other.run(async () => (await import('./js/platform.js')).flags());
      assert.equal(flags.data_dir, join(home, 'other'));
    } finally {
      await other.close();
    }
  });
});
