// The page's tree build outside the host, in Chromium: the background worker builds the first
// tree of the key-tree vectors (the native builder's fixture) and reports every 8 leaves.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, test } from 'node:test';
import { closeAll, openPage } from './harness.js';

after(closeAll);

const fixture = JSON.parse(
  readFileSync(new URL('../fixtures/tree-vectors.json', import.meta.url)),
).trees.find((t) => t.chainId === 4663 && t.account === 0 && t.generation === 0);

test('the worker builds the native builder fixture tree, octet for octet', async () => {
  const page = await openPage('index.html');
  const result = await page.evaluate(async ({ seedHex, account, generation }) => {
    const p = await import('./js/platform.js');
    const seed = Uint8Array.from(seedHex.match(/../g), (h) => parseInt(h, 16));
    const fractions = [];
    const tree = await p.buildTree(seed, account, generation, (f) => fractions.push(f));
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', tree.packed));
    const hex = Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
    let failure;
    try {
      await p.buildTree(new Uint8Array(31), 0, 0);
    } catch (e) {
      failure = e.message;
    }
    return {
      root: tree.root,
      pubSeed: tree.pubSeed,
      engine: tree.engine,
      length: tree.packed.length,
      packedSha256: '0x' + hex,
      fractions,
      seedKept: Array.from(seed.subarray(0, 4)),
      failure,
    };
  }, fixture);
  assert.equal(result.engine, 'worker');
  assert.equal(result.root, fixture.root);
  assert.equal(result.pubSeed, fixture.pubSeed);
  assert.equal(result.length, 65504);
  assert.equal(result.packedSha256, fixture.packedSha256);
  assert.deepEqual(
    result.fractions,
    Array.from({ length: 128 }, (_, i) => (8 * (i + 1)) / 1024),
  );
  assert.deepEqual(
    result.seedKept,
    Array.from(Buffer.from(fixture.seedHex, 'hex').subarray(0, 4)),
    'the caller seed is not wiped by the worker',
  );
  assert.equal(result.failure, 'seed must be 32 bytes');
  assert.deepEqual(page.errors, []);
});
