// The body of the signing benchmark, shared by the Node run and the Chromium run: it takes the
// library as an argument so the same code measures both, and returns [name, value, unit] rows.

import { meanTime } from './figures.js';

const time = (fn) => meanTime(fn, 1500);

/** Signing and verifying one request, and the cost of one leaf of a tree. */
export function runSignBench(sdk) {
  const seed = sdk.randomBytes(32);
  const id = { account: 0, generation: 0 };
  const leaf = 7;
  // Only the signing leaf needs its real hash for the result to verify; the others are filler.
  const leaves = Array.from({ length: sdk.LEAVES }, (_, i) => sdk.keccak(sdk.uN(i, 4)));
  leaves[leaf] = sdk.leafHash(seed, id, leaf);
  const levels = sdk.buildLevels(leaves);
  const tree = {
    id,
    pubSeed: sdk.toHex(sdk.pubSeedOf(seed, id)),
    root: sdk.toHex(levels[sdk.HEIGHT][0]),
    levels,
  };
  const request = {
    v: 1,
    chainId: 4663,
    account: '0x57eac0d8082989e22e75ccb8be8df6246d9ff97f',
    root: tree.root,
    nonce: 17,
    nextLeaf: leaf,
    deadline: 1935446399,
    action: {
      kind: 'execute',
      target: '0x0bd7d308f8e1639fab988df18a8011f41eacad73',
      value: 0n,
      data: sdk.erc20TransferData('0x1111111111111111111111111111111111111111', 10n ** 18n),
      gasLimit: 120000n,
    },
  };
  const signed = sdk.signRequest(seed, id, tree, request, leaf);
  if (!sdk.verifySigned(signed, tree.pubSeed))
    throw new Error('benchmark signature did not verify');
  return [
    [
      'sign_and_verify_ms',
      time(() => {
        const s = sdk.signRequest(seed, id, tree, request, leaf);
        sdk.verifySigned(s, tree.pubSeed);
      }).toFixed(2),
      'ms',
    ],
    ['sign_ms', time(() => sdk.signRequest(seed, id, tree, request, leaf)).toFixed(2), 'ms'],
    ['verify_ms', time(() => sdk.verifySigned(signed, tree.pubSeed)).toFixed(2), 'ms'],
    ['leaf_hash_ms', time(() => sdk.leafHash(seed, id, 3)).toFixed(2), 'ms'],
  ];
}
