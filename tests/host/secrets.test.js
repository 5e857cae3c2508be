// The seed in the host process: after build_tree returns, and after the page locks, an image of
// the host's memory (every page a core dump would hold that the process ever touched) holds no
// copy of the seed, in octets or in hexadecimal text, of the host's own making. The copies that
// WebKit keeps of the page's request inside its own buffers are counted apart: the host cannot
// reach them (see the report of scripts/test-slow, which searches whole core files).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { skipWithoutHost } from './harness.js';
import { seedCopiesInHost } from './seed-copies.js';

test(
  'after a tree build and after locking, the host holds no copy of the seed of its own',
  { skip: skipWithoutHost() },
  async (t) => {
    const { afterBuild, afterLock } = await seedCopiesInHost();
    for (const [when, places] of Object.entries({ afterBuild, afterLock })) {
      const own = places.filter((p) => !p.inWebViewRequest);
      t.diagnostic(`${when}: ${places.length - own.length} in the web view's request buffers`);
      assert.deepEqual(own, [], `${when}: copies of the seed the host left`);
    }
  },
);
