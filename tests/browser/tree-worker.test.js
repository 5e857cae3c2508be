// The page's tree build outside the host, in Chromium: the background worker builds the first
// tree of the key-tree vectors (the native builder's fixture) and reports every 8 leaves; the
// bundled library then signs with that tree and Node verifies the result.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, test } from 'node:test';
import { closeAll, openPage } from './harness.js';
import { fromJson, verifySigned } from '../../sdk/src/index.js';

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
    // Sign with the bundled library on the tree the worker built; Node checks the result.
    const sdk = await import('./js/vendor/tavu-sdk.js');
    const unpacked = sdk.unpackTree({ account, generation }, tree.pubSeed, tree.packed);
    const request = {
      v: 1,
      chainId: 4663,
      account: '0x57eac0d8082989e22e75ccb8be8df6246d9ff97f',
      root: unpacked.root,
      nonce: 0,
      nextLeaf: 0,
      deadline: 1900000000,
      action: {
        kind: 'rotate',
        newRoot: '0x' + '01'.repeat(32),
        newPubSeed: '0x' + '02'.repeat(32),
      },
    };
    const signedJson = sdk.toJson(
      sdk.signRequest(seed, { account, generation }, unpacked, request, 1023),
    );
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
      signedJson,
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
  const signed = fromJson(result.signedJson);
  assert.equal(signed.leaf, 1023);
  assert.equal(verifySigned(signed, fixture.pubSeed), true);
  assert.deepEqual(page.errors, []);
});
