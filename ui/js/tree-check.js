// A key tree from the host's native builder is checked with the page's own code before it is
// stored: a wrong tree stored as an account's, or as the target of a rotation, would leave the
// account unable to sign. Two leaves chosen at random are recomputed from the seed and carried up
// their paths to the root; a whole tree in JavaScript would take seconds, two leaves take
// milliseconds, and a builder that goes wrong in any systematic way gets caught.

import {
  PACKED_TREE_BYTES,
  equalBytes,
  fromHex,
  leafHash,
  pathOf,
  pubSeedOf,
  rootFromPath,
  toHex,
  unpackTree,
} from './vendor/tavu-sdk.js';

/** Leaves recomputed for each checked tree. */
export const CHECKED_LEAVES = 2;

/** What a refused tree reports. */
export const TREE_REFUSED =
  "The key tree the host built failed this computer's own check, so it was not stored. Try again; if it fails again, do not use this computer for signing.";

const LEAVES = 1024;

function randomLeaf() {
  // 2^32 is a multiple of 1,024, so the remainder is uniform.
  return globalThis.crypto.getRandomValues(new Uint32Array(1))[0] % LEAVES;
}

function leafAgrees(seed, id, tree, leaf) {
  const hash = leafHash(seed, id, leaf);
  const path = pathOf(tree, leaf).map(fromHex);
  return (
    equalBytes(hash, tree.levels[0][leaf]) && toHex(rootFromPath(hash, leaf, path)) === tree.root
  );
}

/**
 * Checks a built tree { root, pubSeed, packed } against the seed and key set id { account,
 * generation }: the packed octets' length and root, the public seed, and `CHECKED_LEAVES`
 * different leaves (drawn by `pick`, uniform by default) recomputed and carried up to the root.
 * Throws an Error with `TREE_REFUSED` when anything differs.
 */
export function checkBuiltTree(seed, id, built, pick = randomLeaf) {
  const packed = built?.packed;
  const whole =
    packed instanceof Uint8Array &&
    packed.length === PACKED_TREE_BYTES &&
    built.root === toHex(packed.subarray(PACKED_TREE_BYTES - 32)) &&
    built.pubSeed === toHex(pubSeedOf(seed, id));
  if (!whole) throw new Error(TREE_REFUSED);
  const tree = unpackTree(id, built.pubSeed, packed);
  const leaves = new Set();
  while (leaves.size < CHECKED_LEAVES) leaves.add(pick());
  for (const leaf of leaves) {
    if (!leafAgrees(seed, id, tree, leaf)) throw new Error(TREE_REFUSED);
  }
}
