// Tests of the warnings as a tree runs low: the level, chip and note Accounts shows for each count
// of keys left, the review's warning for the signing that count leads to, and the room the hard
// warning leaves before only the reserved key is left.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageModule } from './page-dir.js';

const { LEVEL_CHIPS, levelNote, ROTATE_ADVICE } = await pageModule('js/key-levels.js');
const { HARD_WARN_KEYS, LEAVES, PASS_OVER_KEYS, RESERVED_LEAF, usageLevel, WARN_KEYS } =
  await pageModule('js/ledger.js');
const { planSigning, Refusal } = await pageModule('js/rules.js');

const ROOT0 = '0x' + '11'.repeat(32);
const ROOT1 = '0x' + '22'.repeat(32);
const PUB = '0x' + '77'.repeat(32);
const NOW = 1_800_000_000_000;
const range = (n) => Array.from({ length: n }, (_, i) => i);

// The review of signing `action` with `left` keys left in the tree (all below used here).
function review(left, action) {
  const used = range(LEAVES - left);
  const account = {
    index: 0,
    generation: 0,
    trees: { 0: { root: ROOT0, pubSeed: PUB }, 1: { root: ROOT1, pubSeed: PUB } },
    ledger: {
      maxNonce: -1,
      gens: { 0: { used, maxLeaf: used.length - 1, seenNext: 0 } },
      history: [],
    },
  };
  const request = {
    v: 1,
    chainId: 4663,
    account: '0x' + 'ab'.repeat(20),
    root: ROOT0,
    nonce: 0,
    nextLeaf: 0,
    deadline: NOW / 1000 + 45 * 60,
    action,
  };
  try {
    return planSigning({ accounts: [account], request, now: NOW });
  } catch (e) {
    assert.ok(e instanceof Refusal, String(e));
    return e.code;
  }
}

const CANCEL = { kind: 'cancel' };
const ROTATE = { kind: 'rotate', newRoot: ROOT1, newPubSeed: PUB };
const SOON = 'Plan a rotation soon, before the tree runs low.';
const NOW_NOTE =
  'Rotate now, while a key besides the last is left: a rotation signed with the last key that expires leaves only the guardians able to move the account.';
const hardWarning = (n) =>
  `Only ${n} keys are left in this tree. Rotate now, while a key besides the last is left: a rotation signed with the last key that expires leaves only the guardians able to move the account.`;
const LAST_CHANCE =
  "This rotation uses the tree's last key. Relay it within its 45 minutes: if it expires first, no key of this tree can sign again, and only the guardians can move the account.";

test('each count of keys left: the level, chip and note of Accounts, and what the review of the next signing says', () => {
  // [keys left, level, chip, note, review of an ordinary signing, review of a rotation]
  const table = [
    [1024, 'ok', undefined, 'One key is kept back for moving to a fresh tree.', [], []],
    [102, 'ok', undefined, 'One key is kept back for moving to a fresh tree.', [], []],
    // The review warns of the level its own signing leads to: 101 now, 100 after.
    [
      101,
      'ok',
      undefined,
      'One key is kept back for moving to a fresh tree.',
      ['101 keys are left in this tree. Plan a rotation soon.'],
      [],
    ],
    [
      100,
      'warn',
      'Rotate soon',
      SOON,
      ['100 keys are left in this tree. Plan a rotation soon.'],
      [],
    ],
    [21, 'warn', 'Rotate soon', SOON, [hardWarning(21)], []],
    [20, 'hard', 'Rotate now', NOW_NOTE, [hardWarning(20)], []],
    [2, 'hard', 'Rotate now', NOW_NOTE, [hardWarning(2)], []],
    [
      1,
      'out',
      'Rotate only',
      'Only the reserved key is left. It signs one rotation and nothing else: relay that rotation before its deadline, or only the guardians can move the account.',
      'KEYS_RESERVED',
      [LAST_CHANCE],
    ],
    [
      0,
      'out',
      'Rotate only',
      'Every key of this tree is used, the last by a rotation. Once that rotation is relayed, the next request moves the account to its new tree; if it expired, only the guardians can move the account.',
      'KEYS_RESERVED',
      'TREE_EXHAUSTED',
    ],
  ];
  for (const [left, level, chip, note, ordinary, rotation] of table) {
    assert.equal(usageLevel(left), level, `${left} left`);
    assert.equal(levelNote(left), note, `${left} left`);
    assert.equal(LEVEL_CHIPS[level]?.[0], chip, `${left} left`);
    const plain = review(left, CANCEL);
    assert.deepEqual(typeof plain === 'string' ? plain : plain.warnings, ordinary, `${left} left`);
    const rotate = review(left, ROTATE);
    assert.deepEqual(
      typeof rotate === 'string' ? rotate : rotate.warnings,
      rotation,
      `${left} left`,
    );
    if (typeof rotate !== 'string') {
      assert.equal(rotate.leaf, LEAVES - left, 'a rotation takes the next key like any other');
    }
  }
});

test('the hard warning leaves room before only the reserved key is left', () => {
  assert.ok(WARN_KEYS > HARD_WARN_KEYS);
  // From the first count that says "Rotate now": a restore or an older copy passes over its keys
  // at its first signing, and a rotation that expires unrelayed takes one key; after both, a
  // key besides the reserved one is still free to rotate with.
  const afterMishaps = HARD_WARN_KEYS - PASS_OVER_KEYS - 1;
  assert.ok(afterMishaps > 1, `${afterMishaps} keys left after the mishaps`);
  assert.equal(usageLevel(afterMishaps), 'hard');
  assert.equal(RESERVED_LEAF, LEAVES - 1);
  // Help names the same counts.
  assert.match(
    ROTATE_ADVICE,
    new RegExp(`warns at ${WARN_KEYS} and at ${HARD_WARN_KEYS} keys left`),
  );
});
