// The library's tree builder against the key-tree vectors that the native builder is tested with
// (tests/fixtures/tree-vectors.json, made by an independent script): roots, public seeds, leaf
// hashes and the SHA-256 of the packed octets. One whole tree is built by default; set
// QUORVEL_SLOW_TESTS=1 to build every tree of the file (about ten seconds each).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { buildTree, packTree } from '../src/tree.js';
import { leafHash, pubSeedOf } from '../src/wots.js';
import { fromHex, toHex } from '../src/bytes.js';
import { keccak, sha256 } from '../src/hash.js';
import { keccak64 } from '../src/keccak-f.js';
import { seededBytes } from './support/seed.js';

const fixture = JSON.parse(
  readFileSync(new URL('../../tests/fixtures/tree-vectors.json', import.meta.url)),
);
const idOf = (t) => ({ account: t.account, generation: t.generation, chainId: t.chainId });
const name = (t) => `seed ${t.seedHex.slice(0, 8)} chain ${t.chainId} ${t.account}/${t.generation}`;

test('Keccak-256 vectors of the native builder', () => {
  for (const v of fixture.keccak) {
    const input = fromHex(v.input);
    assert.equal(toHex(keccak(input)), v.digest, v.input.slice(0, 20));
    if (input.length === 64) assert.equal(toHex(keccak64(input, new Uint8Array(32))), v.digest);
  }
  // The 64-octet path against the general sponge on random and extreme blocks.
  for (const block of [
    new Uint8Array(64),
    new Uint8Array(64).fill(0xff),
    ...Array.from({ length: 200 }, () => seededBytes(64)),
  ]) {
    assert.deepEqual(keccak64(block, new Uint8Array(32)), keccak(block));
  }
});

test('public seeds and sample leaf hashes of every fixture tree', () => {
  for (const t of fixture.trees) {
    const seed = fromHex(t.seedHex);
    assert.equal(toHex(pubSeedOf(seed, idOf(t))), t.pubSeed, name(t));
    for (const [leaf, hash] of Object.entries(t.leaves)) {
      assert.equal(toHex(leafHash(seed, idOf(t), Number(leaf))), hash, `${name(t)} leaf ${leaf}`);
    }
  }
});

const whole = process.env.QUORVEL_SLOW_TESTS === '1' ? fixture.trees : fixture.trees.slice(0, 1);
for (const t of whole) {
  test(`whole tree, packed octet for octet: ${name(t)}`, () => {
    const reported = [];
    const tree = buildTree(fromHex(t.seedHex), idOf(t), (done) => reported.push(done));
    assert.equal(tree.root, t.root);
    assert.equal(tree.pubSeed, t.pubSeed);
    const packed = packTree(tree);
    assert.equal(packed.length, 65504);
    assert.equal(toHex(sha256(packed)), t.packedSha256);
    assert.deepEqual(
      reported,
      Array.from({ length: 1024 }, (_, i) => i + 1),
    );
  });
}
