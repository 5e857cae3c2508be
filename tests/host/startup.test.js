// Start-up failure of the real program: without a display it says why on standard error and
// exits with a non-zero status, leaving nothing behind.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { HOST_BINARY, skipWithoutHost, tempDir } from './harness.js';

test(
  'without a display the program fails with its message',
  { skip: skipWithoutHost({ needsDisplay: false }) },
  () => {
    const dataDir = join(tempDir(), 'data');
    const env = { ...process.env, QUORVEL_DATA_DIR: dataDir };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const run = spawnSync(HOST_BINARY, [], { env, encoding: 'utf8', timeout: 20000 });
    assert.notEqual(run.status, 0);
    assert.match(run.stderr, /^error while running Quorvel: cannot open the display$/m);
    assert.equal(existsSync(dataDir), false);
  },
);
