// The native tree builder seen from the page in the real program: platform.buildTree inside the
// host (whose tree passes the page's own check) and raw build_tree calls give the trees of the
// key-tree vectors, which the formats library's own buildTree + packTree reproduce too
// (sdk/test/tree-fixture.test.js): the two builders agree octet for octet.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { describeHost } from './harness.js';

const fixture = JSON.parse(readFileSync(new URL('../fixtures/tree-vectors.json', import.meta.url)));

describeHost('native tree builder', {}, (host) => {
  test('platform.buildTree in the host: native engine, fixture tree, progress up to 1', async () => {
    const tree = fixture.trees.find((v) => v.chainId === 4663);
    const result = await host.run(async ({ seedHex, account, generation }) => {
      const p = await import('./js/platform.js');
      const seed = Uint8Array.from(seedHex.match(/../g), (h) => parseInt(h, 16));
      const fractions = [];
      try {
        const built = await p.buildTree(seed, account, generation, (f) => fractions.push(f));
        // The check the session makes before it stores a native tree passes on this one.
        const { checkBuiltTree } = await import('./js/tree-check.js');
        checkBuiltTree(seed, { account, generation }, built);
        const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', built.packed));
        const hex = Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
        const { packed, ...rest } = built;
        return { ...rest, length: packed.length, packedSha256: '0x' + hex, fractions };
      } catch (e) {
        return { failure: e.message };
      }
    }, tree);
    assert.equal(result.failure, undefined);
    assert.equal(result.engine, 'native');
    assert.equal(result.root, tree.root);
    assert.equal(result.pubSeed, tree.pubSeed);
    assert.equal(result.length, 65504);
    assert.equal(result.packedSha256, tree.packedSha256);
    assert.equal(result.fractions.at(-1), 1);
    assert.ok(
      result.fractions.every(
        (f, i) => f >= 0 && f <= 1 && (i === 0 || f >= result.fractions[i - 1]),
      ),
    );
  });

  test('raw build_tree with other chain ids and the widest numbers matches every fixture tree', async () => {
    for (const tree of fixture.trees) {
      const result = await host.run(async ({ seedHex, chainId, account, generation }) => {
        try {
          const wire = await globalThis.__QUORVEL_BRIDGE__.invoke('build_tree', {
            seedHex,
            chainId,
            account,
            generation,
          });
          const hex = (b) => '0x' + Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
          const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', wire.subarray(64)));
          return {
            length: wire.length,
            root: hex(wire.subarray(0, 32)),
            pubSeed: hex(wire.subarray(32, 64)),
            packedSha256: hex(digest),
          };
        } catch (e) {
          return { failure: typeof e === 'string' ? e : e.message };
        }
      }, tree);
      const label = `${tree.seedHex.slice(0, 8)} ${tree.chainId} ${tree.account}/${tree.generation}`;
      assert.deepEqual(
        result,
        {
          length: 65568,
          root: tree.root,
          pubSeed: tree.pubSeed,
          packedSha256: tree.packedSha256,
        },
        label,
      );
    }
  });
});
