// The real program's command line: `--version` prints the version and the SHA-256 of the running
// executable without a display and without touching the data folder; anything else is refused
// with the usage line and exit status 2 before a window opens.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, openSync, closeSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { HOST_BINARY, skipWithoutHost, tempDir, versionOf } from './harness.js';

const app = JSON.parse(readFileSync(new URL('../../config/app.json', import.meta.url), 'utf8'));

describe('the command line', { skip: skipWithoutHost({ needsDisplay: false }) }, () => {
  test('--version prints the version and the fingerprint of the file it runs from', () => {
    const dataDir = join(tempDir(), 'data');
    const run = versionOf(HOST_BINARY, { QUORVEL_DATA_DIR: dataDir });
    assert.equal(run.status, 0, run.stderr);
    assert.equal(run.stderr, '');
    assert.equal(run.version, app.version);
    assert.equal(run.sha256, createHash('sha256').update(readFileSync(HOST_BINARY)).digest('hex'));
    assert.equal(existsSync(dataDir), false);
  });

  test('a version that cannot be written is a failure', () => {
    const full = openSync('/dev/full', 'w');
    try {
      const run = spawnSync(HOST_BINARY, ['--version'], {
        stdio: ['ignore', full, 'pipe'],
        encoding: 'utf8',
        timeout: 20000,
      });
      assert.equal(run.status, 1);
      assert.match(run.stderr, /^quorvel: could not write the version: .*\(os error 28\)\n$/);
    } finally {
      closeSync(full);
    }
  });

  // With the display present, a program that opened its window would not end by itself: the
  // time-out would stop it and the status would not be 2.
  test('extra arguments and unknown options get the usage line, status 2 and no window', () => {
    const cases = [
      ['--version', 'extra'],
      ['--version', '--version'],
      ['--bogus'],
      ['-v'],
      ['--Version'],
      ['--version='],
      ['vault.tavu'],
      [''],
      // WebKit's test camera only ever comes with automation, after it.
      ['--mock-camera'],
      ['--mock-camera', '--automation'],
      ['--automation', '--mock-camera', '--mock-camera'],
    ];
    for (const args of cases) {
      const dataDir = join(tempDir(), 'data');
      const run = spawnSync(HOST_BINARY, args, {
        env: { ...process.env, QUORVEL_DATA_DIR: dataDir },
        encoding: 'utf8',
        timeout: 20000,
      });
      const label = JSON.stringify(args);
      assert.equal(run.status, 2, `${label}: ${run.error ?? run.stderr}`);
      assert.match(run.stderr, /^usage: quorvel \[--version[^\]\n]*\]\n$/, label);
      assert.equal(run.stdout, '', label);
      assert.equal(existsSync(dataDir), false, label);
    }
  });
});
