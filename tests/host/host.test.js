// The real program in a real window, driven through WebKitWebDriver: the command channel, the
// content policy, navigation and what start-up leaves on disk.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, statfsSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { HOST_BINARY, skipWithoutHost, startHost, tempDir, versionOf } from './harness.js';

// Runs `check` (which throws when what it checks is not so) every 50 ms for `ms` milliseconds.
async function holdsFor(ms, check) {
  for (const until = Date.now() + ms; Date.now() < until;) {
    await check();
    await new Promise((r) => setTimeout(r, 50));
  }
  await check();
}

describe('the real host', { skip: skipWithoutHost() }, () => {
  let host;
  let canary;
  let canaryHits = 0;
  const dataDir = join(tempDir(), 'data');

  before(async () => {
    canary = createServer((req, res) => {
      canaryHits++;
      res.end('reached');
    });
    canary.on('connection', () => canaryHits++);
    await new Promise((r) => canary.listen(0, '127.0.0.1', r));
    host = await startHost({ env: { QUORVEL_DATA_DIR: dataDir, QUORVEL_DEMO: '0' } });
  });
  after(async () => {
    await host?.close();
    await new Promise((r) => canary.close(r));
  });

  test('the page reads its flags through the command channel, members in order, with the fingerprint --version prints', async () => {
    const result = await host.run(async () => {
      const p = await import('./js/platform.js');
      const raw = await fetch('ipc://localhost/app_flags', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: '{}',
      }).then((r) => r.text());
      return { inHost: p.inHost, flags: await p.flags(), raw };
    });
    assert.equal(result.inHost, true);
    // The data folder is not made yet: its file system is that of the folder it will be made in,
    // as the kernel reports it to Node; the lock is flagged only on overlay, FUSE, NFS and SMB.
    const splitsLocks = [0x794c7630, 0x65735546, 0x6969, 0xfe534d42, 0xff534d42];
    const fsName = JSON.parse(result.raw).data_dir_fs;
    assert.equal(typeof fsName, 'string');
    assert.equal(
      result.raw,
      JSON.stringify({
        demo: false,
        demo_seed: null,
        version: '0.1.0',
        platform: 'linux',
        data_dir: dataDir,
        data_dir_fs: fsName,
        data_dir_shared_locks: !splitsLocks.includes(statfsSync(dirname(dataDir)).type),
        executable_sha256: versionOf(HOST_BINARY).sha256,
      }),
    );
    assert.equal(result.flags.data_dir, dataDir);
  });

  test('commands outside the table, wrong arguments and JSON for raw bodies are refused', async () => {
    const errors = await host.run(async () => {
      const bridge = window.__QUORVEL_BRIDGE__;
      const attempt = (...args) =>
        bridge.invoke(...args).then(
          () => 'resolved',
          (e) => e,
        );
      return [
        await attempt('shell_open', {}),
        await attempt('build_tree', { seedHex: 'ab', chainId: 1, account: 1.5, generation: 0 }),
        await attempt('build_tree', {}),
        await attempt('vault_save', { bytes: [1, 2] }),
      ];
    });
    assert.deepEqual(errors, [
      'Command shell_open not found',
      'invalid args `account` for command `build_tree`: invalid type: floating point `1.5`, expected u32',
      'command build_tree missing required key chainId',
      'expected a binary body',
    ]);
  });

  test('no request, socket or beacon leaves: each is a connect-src violation', async () => {
    const port = canary.address().port;
    const result = await host.run(async (port) => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) =>
        violations.push({ directive: e.effectiveDirective, uri: e.blockedURI }),
      );
      const outcomes = {};
      const targets = [`https://example.com/?tavu=fetch`, `http://127.0.0.1:${port}/fetch`];
      for (const url of targets) {
        outcomes[`fetch ${url}`] = await fetch(url).then(
          () => 'reached',
          () => 'failed',
        );
      }
      outcomes.ws = await new Promise((resolve) => {
        try {
          const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`);
          ws.onopen = () => resolve('reached');
          ws.onerror = () => resolve('failed');
        } catch {
          resolve('thrown');
        }
      });
      outcomes.xhr = await new Promise((resolve) => {
        const xhr = new XMLHttpRequest();
        xhr.open('GET', `http://127.0.0.1:${port}/xhr`);
        xhr.onload = () => resolve('reached');
        xhr.onerror = () => resolve('failed');
        try {
          xhr.send();
        } catch {
          resolve('thrown');
        }
      });
      outcomes.beacon = navigator.sendBeacon(`http://127.0.0.1:${port}/beacon`, 'x');
      // The beacon is only queued: wait for its violation (and the others'), for at most 10 s.
      const reported = () =>
        ['fetch', 'ws', 'xhr', 'beacon'].every((path) =>
          violations.some((v) => v.uri.includes(`:${port}/${path}`)),
        );
      for (const until = Date.now() + 10000; !reported() && Date.now() < until;) {
        await new Promise((r) => setTimeout(r, 20));
      }
      return { outcomes, violations };
    }, port);
    // sendBeacon only queues its request, so its answer says nothing; the violation and the
    // silent canary do.
    const { beacon, ...attempts } = result.outcomes;
    assert.equal(typeof beacon, 'boolean');
    for (const [what, outcome] of Object.entries(attempts))
      assert.notEqual(outcome, 'reached', what);
    assert.ok(result.violations.length >= 5, JSON.stringify(result.violations));
    for (const v of result.violations) assert.equal(v.directive, 'connect-src');
    const blocked = result.violations.map((v) => v.uri).join(' ');
    for (const path of ['fetch', 'ws', 'xhr', 'beacon']) {
      assert.match(blocked, new RegExp(`127\\.0\\.0\\.1:${port}/${path}`));
    }
    assert.equal(canaryHits, 0);
  });

  test('a style attribute has no effect; the style object does', async () => {
    const result = await host.run(async () => {
      const holder = document.createElement('div');
      holder.innerHTML = '<p style="color: rgb(1, 2, 3)">x</p>';
      document.body.append(holder);
      const p = holder.firstChild;
      const fromAttribute = getComputedStyle(p).color;
      p.style.color = 'rgb(4, 5, 6)';
      const fromObject = getComputedStyle(p).color;
      holder.remove();
      return { fromAttribute, fromObject };
    });
    assert.notEqual(result.fromAttribute, 'rgb(1, 2, 3)');
    assert.equal(result.fromObject, 'rgb(4, 5, 6)');
  });

  test('only embedded paths are served, under the content policy', async () => {
    // The page may not fetch its own files (connect-src names only the command channel), so
    // the probes load modules and images the way the page does.
    const result = await host.run(async () => {
      const load = (path) =>
        import(path).then(
          () => 'loaded',
          () => 'missing',
        );
      const image = (src) =>
        new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve('loaded');
          img.onerror = () => resolve('missing');
          img.src = src;
        });
      const policy = await new Promise((resolve) => {
        document.addEventListener('securitypolicyviolation', (e) => resolve(e.originalPolicy), {
          once: true,
        });
        fetch('https://example.com/').catch(() => {});
      });
      return {
        module: await load('./js/platform.js'),
        missingModule: await load('./js/nope.js'),
        climbing: await load('../../../etc/passwd.js'),
        otherHost: await load('quorvel://elsewhere/js/platform.js'),
        missingImage: await image('img/nope.png'),
        policy,
      };
    });
    assert.equal(result.module, 'loaded');
    assert.equal(result.missingModule, 'missing');
    assert.equal(result.climbing, 'missing');
    assert.equal(result.otherHost, 'missing');
    assert.equal(result.missingImage, 'missing');
    assert.match(result.policy, /^default-src 'self'; script-src 'self' 'sha256-[^']+'; /);
    assert.match(result.policy, /style-src 'self' 'unsafe-inline' 'nonce-[0-9a-f]{32}'; /);
    assert.match(result.policy, /; connect-src ipc: ipc:\/\/localhost; object-src 'none'; /);
  });

  test('navigation away and new windows go nowhere', async () => {
    const port = canary.address().port;
    const opened = await host.run(async (port) => {
      const w = window.open(`http://127.0.0.1:${port}/open`);
      return w === null;
    }, port);
    assert.equal(opened, true);
    const frameRefusal = await host.run(async (port) => {
      location.href = `http://127.0.0.1:${port}/navigate`;
      const link = document.createElement('a');
      link.href = `http://127.0.0.1:${port}/link`;
      document.body.append(link);
      link.click();
      link.target = '_blank';
      link.click();
      link.remove();
      const refused = new Promise((resolve) =>
        document.addEventListener('securitypolicyviolation', (e) => resolve(e.effectiveDirective)),
      );
      const frame = document.createElement('iframe');
      frame.src = `http://127.0.0.1:${port}/frame`;
      document.body.append(frame);
      return refused;
    }, port);
    assert.equal(frameRefusal, 'frame-src');
    // The navigations raise no event when the host ignores them: watch for one that slipped
    // through for a second, failing as soon as one does.
    await holdsFor(1000, async () => {
      assert.equal(await host.url(), 'quorvel://localhost/index.html');
      assert.equal(canaryHits, 0);
    });
    // A load asked for through the driver is refused as well.
    await host.setTimeouts({ pageLoad: 1500 });
    await host.navigate(`http://127.0.0.1:${port}/driver`).catch(() => {});
    assert.equal(await host.url(), 'quorvel://localhost/index.html');
    assert.equal(canaryHits, 0);
  });

  test('the window opens at 1,100 by 720 and cannot be made smaller than 960 by 640', async () => {
    const rect = await host.windowRect();
    assert.deepEqual([rect.width, rect.height], [1100, 720]);
    const shrunk = await host.setWindowRect({ width: 500, height: 400 });
    assert.ok(shrunk.width >= 960 && shrunk.height >= 640, JSON.stringify(shrunk));
    const inner = await host.run(async () => [innerWidth, innerHeight]);
    assert.ok(inner[0] >= 960 && inner[1] >= 640, JSON.stringify(inner));
  });

  test('the program can write no core file', () => {
    const limits = readFileSync(`/proc/${host.pid}/limits`, 'utf8');
    assert.match(limits, /^Max core file size\s+0\s+0\s/m);
  });

  test('starting and answering commands created nothing in the data directory', () => {
    assert.equal(existsSync(dataDir), false, existsSync(dataDir) && readdirSync(dataDir).join());
  });
});
