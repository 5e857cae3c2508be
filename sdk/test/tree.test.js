// The key tree's levels, paths, packed form and fingerprint, on synthetic leaves (the whole-tree
// build is checked against the native builder's fixture in tree-fixture.test.js).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { keccak_256 } from '@noble/hashes/sha3.js';
import {
  buildLevels,
  fingerprint,
  packTree,
  pathOf,
  rootFromPath,
  unpackTree,
  HEIGHT,
  LEAVES,
} from '../src/tree.js';
import { fromHex, toHex } from '../src/bytes.js';

const leaves = Array.from({ length: LEAVES }, (_, i) => keccak_256(Uint8Array.of(i >> 8, i & 255)));
const levels = buildLevels(leaves);
const tree = {
  id: { account: 0, generation: 0 },
  pubSeed: '0x' + '11'.repeat(32),
  root: toHex(levels[HEIGHT][0]),
  levels,
};

// Root by plain recursion over the leaf range, no levels kept.
function referenceRoot(lo, hi) {
  if (hi - lo === 1) return leaves[lo];
  const mid = (lo + hi) / 2;
  return keccak_256(Buffer.concat([referenceRoot(lo, mid), referenceRoot(mid, hi)]));
}

test('levels hash pairs up to one root', () => {
  assert.deepEqual(
    levels.map((l) => l.length),
    [1024, 512, 256, 128, 64, 32, 16, 8, 4, 2, 1],
  );
  assert.equal(tree.root, toHex(referenceRoot(0, LEAVES)));
  for (const n of [1023, 1025, 0]) {
    assert.throws(() => buildLevels(leaves.slice(0, n).concat(n > 1024 ? [leaves[0]] : [])), {
      message: 'a tree has exactly 1024 leaves',
    });
  }
});

test('packed form: 65,504 octets at the documented offsets, root last, round trip exact', () => {
  const packed = packTree(tree);
  assert.equal(packed.length, 65504);
  assert.equal(toHex(packed.subarray(65472)), tree.root);
  const offsets = [0, 32768, 49152, 57344, 61440, 63488, 64512, 65024, 65280, 65408, 65472];
  offsets.forEach((at, h) =>
    assert.deepEqual(packed.subarray(at, at + 32), levels[h][0], `level ${h}`),
  );
  assert.deepEqual(packed.subarray(32768 + 32 * 5, 32768 + 32 * 6), levels[1][5]);
  const again = unpackTree(tree.id, tree.pubSeed, packed);
  assert.equal(again.root, tree.root);
  assert.equal(again.pubSeed, tree.pubSeed);
  assert.deepEqual(packTree(again), packed);
  // The root comes from the octets, not from anything stored beside them.
  const changed = Uint8Array.from(packed);
  changed[65503] ^= 1;
  assert.notEqual(unpackTree(tree.id, tree.pubSeed, changed).root, tree.root);
  assert.throws(() => unpackTree(tree.id, tree.pubSeed, packed.subarray(1)), {
    message: 'a packed tree has 65504 bytes',
  });
});

test('paths: siblings bottom-up, every leaf climbs to the root, neighbours do not', () => {
  assert.deepEqual(
    pathOf(tree, 0),
    levels.slice(0, HEIGHT).map((l) => toHex(l[1])),
  );
  assert.deepEqual(
    pathOf(tree, 1023),
    levels.slice(0, HEIGHT).map((l) => toHex(l[l.length - 2])),
  );
  for (let leaf = 0; leaf < LEAVES; leaf++) {
    const path = pathOf(tree, leaf).map(fromHex);
    assert.equal(toHex(rootFromPath(leaves[leaf], leaf, path)), tree.root, `leaf ${leaf}`);
  }
  for (const leaf of [0, 1, 511, 512, 1022]) {
    const path = pathOf(tree, leaf).map(fromHex);
    const next = pathOf(tree, leaf + 1).map(fromHex);
    assert.notEqual(toHex(rootFromPath(leaves[leaf], leaf + 1, path)), tree.root);
    assert.notEqual(toHex(rootFromPath(leaves[leaf], leaf, next)), tree.root);
  }
  assert.deepEqual(pathOf(tree, 6).slice(1), pathOf(tree, 7).slice(1));
  assert.notDeepEqual(pathOf(tree, 6)[0], pathOf(tree, 7)[0]);
});

test('fingerprint: 4 octets of keccak("TAVU-FP" || seed), nothing else', () => {
  const seed = new Uint8Array(32).fill(0x42);
  const expected = keccak_256(Buffer.concat([Buffer.from('TAVU-FP'), seed])).subarray(0, 4);
  assert.equal(fingerprint(seed), toHex(expected));
  assert.match(fingerprint(seed), /^0x[0-9a-f]{8}$/);
  assert.notEqual(fingerprint(new Uint8Array(32)), fingerprint(seed));
});
