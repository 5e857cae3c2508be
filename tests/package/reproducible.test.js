// A build anyone can check: the committed source, packaged twice in two fresh checkouts (other
// folders, a later time, another time zone and umask), gives the same executable and the same
// .deb octet for octet; and one changed source line changes the fingerprint.
// Two package builds from scratch and one more: part of scripts/test-slow (QUORVEL_SLOW_TESTS=1).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { appendFileSync, readFileSync, realpathSync, rmSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { tempDir, versionOf } from '../host/harness.js';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));

function sh(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...options });
  if (result.status !== 0) {
    throw new Error(`${command} ${args.join(' ')}: status ${result.status}\n${result.stderr}`);
  }
  return result.stdout;
}

const scratch = [];

/** A fresh checkout of `commit` in its own folder, sharing this one's npm packages. */
function checkout(commit, depth) {
  const top = tempDir('quorvel-repro-');
  scratch.push(top);
  const dir = join(top, ...Array(depth).fill('deeper'), 'quorvel');
  sh('git', ['clone', '--quiet', '--shared', '--no-checkout', ROOT, dir]);
  sh('git', ['-C', dir, 'checkout', '--quiet', '--detach', commit]);
  symlinkSync(realpathSync(join(ROOT, 'node_modules')), join(dir, 'node_modules'));
  return dir;
}

/** Runs scripts/package in `dir`; returns the paths of the .deb and of the packaged executable. */
function packageIn(dir, env = {}) {
  const out = sh('bash', ['-c', `umask ${env.UMASK ?? '022'} && scripts/package`], {
    cwd: dir,
    env: { ...process.env, ...env },
  });
  return {
    deb: /^package: (.+)$/m.exec(out)[1],
    exe: join(/^files: (.+)$/m.exec(out)[1], 'usr/bin/quorvel'),
  };
}

const same = (a, b) => spawnSync('cmp', ['-s', a, b]).status === 0;

test(
  'two builds of one commit are the same octet for octet; one changed line changes the fingerprint',
  { skip: process.env.QUORVEL_SLOW_TESTS !== '1' && 'slow: run by scripts/test-slow' },
  (t) => {
    t.after(() => scratch.forEach((dir) => rmSync(dir, { recursive: true, force: true })));
    const commit = sh('git', ['-C', ROOT, 'rev-parse', 'HEAD']).trim();
    const first = packageIn(checkout(commit, 0));
    const secondDir = checkout(commit, 2);
    const second = packageIn(secondDir, { TZ: 'Pacific/Auckland', UMASK: '077' });

    assert.ok(same(first.exe, second.exe), 'the executables differ');
    assert.ok(same(first.deb, second.deb), 'the packages differ');
    const fingerprint = versionOf(first.exe).sha256;
    assert.match(fingerprint, /^[0-9a-f]{64}$/);

    // One more line in a page file: the page is compiled into the executable.
    appendFileSync(join(secondDir, 'ui/index.html'), '<!-- one more line -->\n');
    const changed = packageIn(secondDir);
    assert.notEqual(versionOf(changed.exe).sha256, fingerprint);
    assert.notEqual(readFileSync(changed.deb).compare(readFileSync(first.deb)), 0);
  },
);
