// The key tree of one account generation: 1,024 leaf hashes under a Merkle tree of height 10, its
// authentication paths, the packed form of all 2,047 nodes that the vault keeps, and the seed
// fingerprint that lets a user recognise a seed.

import { assertBytes, b32, concat, toHex, utf8 } from './bytes.js';
import { keccak } from './hash.js';
import { keccak64 } from './keccak-f.js';
import { leafHash, pubSeedOf } from './wots.js';

/** Leaves, and so one-time keys, per tree. */
export const LEAVES = 1024;
/** Levels above the leaves; also the number of nodes in an authentication path. */
export const HEIGHT = 10;
/** Octets of a packed tree: all 2,047 nodes of 32 octets. */
export const PACKED_TREE_BYTES = 32 * (2 * LEAVES - 1);

const FP_TAG = utf8('TAVU-FP');

/** The 11 levels over 1,024 leaf hashes; throws "a tree has exactly 1024 leaves". */
export function buildLevels(leaves) {
  if (!Array.isArray(leaves) || leaves.length !== LEAVES) {
    throw new Error('a tree has exactly 1024 leaves');
  }
  const levels = [leaves.map((leaf) => b32(leaf))];
  const pair = new Uint8Array(64);
  for (let h = 0; h < HEIGHT; h++) {
    const below = levels[h];
    const level = [];
    for (let j = 0; j < below.length; j += 2) {
      pair.set(below[j], 0);
      pair.set(below[j + 1], 32);
      level.push(keccak64(pair, new Uint8Array(32)));
    }
    levels.push(level);
  }
  return levels;
}

/** Builds the tree of a seed and key set id; `onProgress(done)` after each leaf (1 to 1,024). */
export function buildTree(seed, id, onProgress) {
  const leaves = [];
  for (let leaf = 0; leaf < LEAVES; leaf++) {
    leaves.push(leafHash(seed, id, leaf));
    if (onProgress) onProgress(leaf + 1);
  }
  const levels = buildLevels(leaves);
  return {
    id: { ...id },
    pubSeed: toHex(pubSeedOf(seed, id)),
    root: toHex(levels[HEIGHT][0]),
    levels,
  };
}

// The shape every tree operation relies on: 11 levels of 1,024 down to 1 nodes.
function levelsOf(tree) {
  const levels = tree?.levels;
  const ok =
    Array.isArray(levels) &&
    levels.length === HEIGHT + 1 &&
    levels.every((level, h) => Array.isArray(level) && level.length === LEAVES >> h);
  if (!ok) throw new TypeError('not a key tree');
  return levels;
}

function leafIndex(leaf) {
  if (!Number.isInteger(leaf) || leaf < 0 || leaf >= LEAVES) {
    throw new RangeError('leaf must be 0 to 1023');
  }
  return leaf;
}

/** Authentication path of a leaf: its 10 sibling nodes, bottom-up, as hex texts. */
export function pathOf(tree, leaf) {
  const levels = levelsOf(tree);
  let n = leafIndex(leaf);
  const path = [];
  for (let h = 0; h < HEIGHT; h++) {
    path.push(toHex(levels[h][n ^ 1]));
    n >>= 1;
  }
  return path;
}

/** The root reached by climbing from a leaf hash with its leaf number and 10 path nodes. */
export function rootFromPath(leafHashValue, leaf, path) {
  if (!Array.isArray(path) || path.length !== HEIGHT) throw new Error('a path has 10 nodes');
  leafIndex(leaf);
  let x = b32(leafHashValue);
  for (let h = 0; h < HEIGHT; h++) {
    const node = b32(path[h]);
    x = (leaf >> h) & 1 ? keccak(concat(node, x)) : keccak(concat(x, node));
  }
  return x;
}

/** The 65,504 packed octets: every node, level 0 first, each level in node order. */
export function packTree(tree) {
  const out = new Uint8Array(PACKED_TREE_BYTES);
  let at = 0;
  for (const level of levelsOf(tree)) {
    for (const node of level) {
      out.set(b32(node), at);
      at += 32;
    }
  }
  return out;
}

/** A tree from its packed octets; the root is read from the octets, not recomputed. */
export function unpackTree(id, pubSeed, packed) {
  assertBytes(packed, 'packed');
  // A packed tree of another length cannot come from a builder; reading it would hand out
  // undefined nodes instead of failing.
  if (packed.length !== PACKED_TREE_BYTES) throw new Error('a packed tree has 65504 bytes');
  const levels = [];
  let at = 0;
  for (let count = LEAVES; count >= 1; count >>= 1) {
    const level = [];
    for (let j = 0; j < count; j++, at += 32) level.push(packed.slice(at, at + 32));
    levels.push(level);
  }
  return { id, pubSeed, root: toHex(levels[HEIGHT][0]), levels };
}

/** Seed fingerprint: the first 4 octets of keccak("TAVU-FP" || seed), as hex text. */
export function fingerprint(seed) {
  assertBytes(seed, 'seed');
  if (seed.length !== 32) throw new RangeError('seed must be 32 bytes');
  return toHex(keccak(concat(FP_TAG, seed)).slice(0, 4));
}
