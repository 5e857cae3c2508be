// One random seed per test file, printed, from which every random input of the file is drawn:
// `QUORVEL_TEST_SEED=<seed>` runs the file again with the very same inputs.

import { keccak_256 } from '@noble/hashes/sha3.js';

const given = process.env.QUORVEL_TEST_SEED;

/** This run's seed, a whole number below 2^32. */
export const SEED = given ? Number(given) >>> 0 : (Math.random() * 2 ** 32) >>> 0;

console.log(`random seed ${SEED} (QUORVEL_TEST_SEED=${SEED} replays it)`);

let counter = 0;

/** The next n octets of this run's stream: Keccak-256 of the seed and a block counter. */
export function seededBytes(n) {
  const out = new Uint8Array(n);
  const input = new Uint8Array(12);
  const view = new DataView(input.buffer);
  view.setUint32(0, SEED);
  for (let at = 0; at < n; at += 32) {
    view.setBigUint64(4, BigInt(counter++));
    out.set(keccak_256(input).subarray(0, Math.min(32, n - at)), at);
  }
  return out;
}

/** fast-check's options for this run: its seed, and whatever the caller adds. */
export const fcOptions = (options = {}) => ({ seed: SEED, ...options });
