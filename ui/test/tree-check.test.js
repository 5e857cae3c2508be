// The check of a native tree before it is stored: two leaves recomputed from the seed with the
// formats library and carried up to the root. Trees here are the fake builder's (real leaves
// 0 to 23 only), so the leaves checked are chosen by the test; a wrong tree from a "native"
// builder is refused by create, add account and rotation, and nothing is stored.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageModule } from './page-dir.js';
import { rejection } from './support/rejection.js';
import { fakePlatform, quickTree } from './support/fake-platform.js';

const { checkBuiltTree, TREE_REFUSED } = await pageModule('js/tree-check.js');
const state = await pageModule('js/state.js');

const SEED = Uint8Array.from({ length: 32 }, (_, i) => i * 5);
const OTHER = Uint8Array.from({ length: 32 }, (_, i) => i * 5 + 1);
const ID = { account: 2, generation: 1 };
const PW = 'a password for the tree check';

// The octets of `packed` with one octet of node j of level h flipped.
function flipNode(packed, h, j) {
  const at = 32 * (2048 - 2 ** (11 - h) + j);
  return packed.with(at, packed[at] ^ 0x80);
}

const picks = (...leaves) => {
  const queue = [...leaves];
  return () => queue.shift();
};

test('a tree passes when both leaves and their paths agree, and fails on any difference', () => {
  const good = quickTree(SEED, ID.account, ID.generation);
  assert.doesNotThrow(() => checkBuiltTree(SEED, ID, good, picks(5, 22)));
  const bad = [
    ['a leaf the builder got wrong', { ...good, packed: flipNode(good.packed, 0, 22) }, [5, 22]],
    ['a node on the leaf path', { ...good, packed: flipNode(good.packed, 3, 1) }, [5, 22]],
    ['a leaf outside the real ones', good, [5, 300]],
    ['another seed', quickTree(OTHER, ID.account, ID.generation), [5, 22]],
    ['another generation', quickTree(SEED, ID.account, 0), [5, 22]],
    ['a root text not the packed root', { ...good, root: '0x' + '00'.repeat(32) }, [5, 22]],
    ['a wrong public seed', { ...good, pubSeed: quickTree(OTHER, 2, 1).pubSeed }, [5, 22]],
    ['a short packed tree', { ...good, packed: good.packed.subarray(32) }, [5, 22]],
  ];
  for (const [name, built, leaves] of bad) {
    assert.throws(
      () => checkBuiltTree(SEED, ID, built, picks(...leaves)),
      { message: TREE_REFUSED },
      name,
    );
  }
  // The same leaf drawn twice is drawn again: two different leaves are always checked.
  assert.throws(() => checkBuiltTree(SEED, ID, good, picks(5, 5, 300)), { message: TREE_REFUSED });
});

test('a wrong tree from the native builder is never stored', async () => {
  const platform = fakePlatform();
  state.configure({ platform });
  await state.init();
  const nativeBuild = platform.buildTree;
  // Every leaf of another seed's tree differs, whichever two are drawn.
  platform.buildTree = async (seed, account, generation) => ({
    ...quickTree(OTHER, account, generation),
    engine: 'native',
  });
  assert.equal((await rejection(state.createFromSeed(SEED, PW))).message, TREE_REFUSED);
  assert.equal(platform.saves.length, 0);

  platform.buildTree = nativeBuild;
  await state.createFromSeed(SEED, PW);
  const saved = platform.saves.length;
  platform.buildTree = async (seed, account, generation) => ({
    ...quickTree(OTHER, account, generation),
    engine: 'native',
  });
  assert.equal((await rejection(state.addAccount())).message, TREE_REFUSED);
  assert.equal((await rejection(state.prepareRotation(0))).message, TREE_REFUSED);
  assert.equal(platform.saves.length, saved);
  assert.deepEqual(Object.keys(state.accountByIndex(0).trees), ['0']);
  assert.equal(state.accounts().length, 1);
});
