// Tests of where a signed rotation stands, read from the ledger's history and the stored trees.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageModule } from './page-dir.js';

const { rotationInFlight, rotationText } = await pageModule('js/rotation.js');

const ROOT = (n) => `0x${String(n).repeat(64)}`;
const TREES = { 0: { root: ROOT(1) }, 1: { root: ROOT(2) }, 2: { root: ROOT(3) } };
const row = (kind, leaf, generation, detail = null) => ({
  at: 1,
  nonce: leaf,
  leaf,
  generation,
  kind,
  title: kind,
  digest: '0x',
  detail,
});
const rotateTo = (root, leaf, generation = 0) =>
  row('rotate', leaf, generation, { newRoot: root, newPubSeed: ROOT(9) });
const account = ({ generation = 0, history = [], gens = {}, trees = TREES } = {}) => ({
  index: 0,
  generation,
  trees,
  ledger: { maxNonce: 3, gens, history },
});

test('a signed rotation waits until a request under the new tree moves the account', () => {
  const signed = [row('execute', 4, 0), rotateTo(ROOT(2), 3), row('execute', 2, 0)];
  const cases = [
    ['nothing rotated', account({ history: [row('execute', 0, 0)] }), null],
    ['signed, not yet followed', account({ history: signed }), { generation: 1, leaf: 3 }],
    [
      'root written in upper case',
      account({ history: [rotateTo(ROOT(2).toUpperCase().replace('0X', '0x'), 7)] }),
      { generation: 1, leaf: 7 },
    ],
    ['a request under the new tree was signed', account({ generation: 1, history: signed }), null],
    [
      'a request naming the new tree was read: keys on record there',
      account({ history: signed, gens: { 1: { used: [], maxLeaf: -1, seenNext: 2 } } }),
      null,
    ],
    ['the new tree is not stored here', account({ history: [rotateTo(ROOT(7), 3)] }), null],
    [
      'an older rotation is in force and a newer one signed',
      account({ generation: 1, history: [rotateTo(ROOT(3), 0, 1), rotateTo(ROOT(2), 5)] }),
      { generation: 2, leaf: 0 },
    ],
    [
      'the newest of two signatures of one rotation (the first was lost)',
      account({ history: [rotateTo(ROOT(2), 6), rotateTo(ROOT(2), 5)] }),
      { generation: 1, leaf: 6 },
    ],
    ['no ledger at all', { index: 0, generation: 0, trees: TREES }, null],
  ];
  for (const [name, acc, want] of cases) assert.deepEqual(rotationInFlight(acc), want, name);
});

test('the sentence names the tree and the key, and the last key as the last chance', () => {
  assert.equal(
    rotationText({ generation: 1, leaf: 1022 }),
    'Rotation to tree 1 signed with key #1022: relay it, then the next request moves this account to it.',
  );
  assert.equal(
    rotationText({ generation: 1, leaf: 1023 }),
    'Rotation to tree 1 signed with key #1023, the last of the old tree: relay it before its deadline, or only the guardians can move this account. Then the next request moves the account to the new tree.',
  );
});
