// The command channel of the real program answers the page itself and nothing else: another host
// name, another method than POST and a frame whose origin is "null" are each refused, and none of
// them runs a command. Each door is tried with vault_wipe, on a data folder that holds a vault, so
// a door left open would show as a vault gone.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { describeHost, tempDir } from './harness.js';

const dataDir = join(tempDir(), 'data');

describeHost('the command channel of the real host', { QUORVEL_DATA_DIR: dataDir }, (host) => {
  const vaultThere = () =>
    host.run(async () => {
      const p = await import('./js/platform.js');
      return (await p.vaultLoad())?.bytes.length ?? 0;
    });

  test('another host name, GET, OPTIONS and a "null" origin are refused and run nothing', async () => {
    await host.run(async () => {
      const p = await import('./js/platform.js');
      const blob = new Uint8Array(64).fill(7);
      blob.set(new TextEncoder().encode('TAVUVLT1'));
      await p.vaultSave(blob);
    });
    assert.equal(await vaultThere(), 64);

    // Requests the page can read the answer of, and "simple" ones that no preflight stops, so
    // that only the host's own checks stand between them and the command.
    const answers = await host.run(async () => {
      const outcome = (url, init) =>
        fetch(url, init).then(
          (r) => (r.type === 'opaque' ? 'sent' : r.status),
          () => 'failed',
        );
      const simple = { method: 'POST', mode: 'no-cors', body: '{}' };
      return {
        otherHost: await outcome('ipc://elsewhere/vault_wipe', {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: '{}',
        }),
        otherHostSimple: await outcome('ipc://elsewhere/vault_wipe', simple),
        get: await outcome('ipc://localhost/vault_wipe'),
        getSimple: await outcome('ipc://localhost/vault_wipe', { mode: 'no-cors' }),
        options: await outcome('ipc://localhost/vault_wipe', { method: 'OPTIONS' }),
      };
    });
    assert.deepEqual(answers, {
      otherHost: 403,
      otherHostSimple: 'sent',
      get: 405,
      getSimple: 'sent',
      // OPTIONS is answered as a preflight is, with the channel's rules and nothing run.
      options: 204,
    });
    assert.equal(await vaultThere(), 64, 'a refused request ran vault_wipe');

    // A sandboxed frame has the origin "null"; its requests carry "Origin: null".
    await host.run(async () => {
      const frame = document.createElement('iframe');
      frame.sandbox = 'allow-scripts';
      frame.id = 'null-origin';
      const loaded = new Promise((resolve) => frame.addEventListener('load', resolve));
      document.body.append(frame);
      await loaded;
    });
    await host.switchToFrame(0);
    let fromFrame;
    try {
      fromFrame = await host.run(async () => ({
        origin: String(self.origin),
        flags: await fetch('ipc://localhost/app_flags', {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: '{}',
        }).then(
          (r) => r.status,
          () => 'failed',
        ),
        wipe: await fetch('ipc://localhost/vault_wipe', {
          method: 'POST',
          mode: 'no-cors',
          body: '{}',
        }).then(
          (r) => r.type,
          () => 'failed',
        ),
      }));
    } finally {
      await host.switchToPage();
      await host.run(async () => document.getElementById('null-origin').remove());
    }
    assert.deepEqual(fromFrame, { origin: 'null', flags: 'failed', wipe: 'opaque' });
    assert.equal(await vaultThere(), 64, 'the "null" origin ran vault_wipe');
    assert.equal(existsSync(join(dataDir, 'vault.tavu')), true);
  });
});
