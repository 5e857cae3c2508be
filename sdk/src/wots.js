// Winternitz one-time signatures with digit base 16 over Keccak-256: key derivation from the seed,
// digest digits with checksum, the masked chain step, signing, and the leaf hash that the key tree
// holds for each key. Every octet here is checked again by the account contract.

import { assertBytes, b32, fromHex, toHex, uN, utf8, wipe } from './bytes.js';
import { keccak } from './hash.js';
import { keccak64 } from './keccak-f.js';

/** Octets in every hash value, secret and signature value. */
export const N = 32;
/** Digit base; every chain has W - 1 = 15 steps. */
export const W = 16;
/** Digits taken from the 32-octet digest. */
export const LEN1 = 64;
/** Checksum digits. */
export const LEN2 = 3;
/** Chains per key. */
export const LEN = LEN1 + LEN2;
/** Chain id mixed into every key derivation when the key set id names none (Robinhood Chain). */
export const KEY_CHAIN_ID = 4663;

const PUB_TAG = utf8('TAVU-PUB');
const KEY_TAG = utf8('TAVU-KEY');
const MAX_U32 = 0xffffffff;
const KEYS_PER_TREE = 1024;
const MAX_U64 = (1n << 64n) - 1n;

// The id's numbers are cut to 4 and 8 octets when hashed, so a wider value would silently name
// another key set's keys: refuse it instead.
function idFields(id) {
  if (id === null || typeof id !== 'object') throw new TypeError('key set id must be an object');
  const { account, generation } = id;
  const chainId = id.chainId ?? KEY_CHAIN_ID;
  for (const [name, v] of [
    ['account', account],
    ['generation', generation],
  ]) {
    if (!Number.isInteger(v) || v < 0 || v > MAX_U32) {
      throw new RangeError(`${name} must be an unsigned 32-bit integer`);
    }
  }
  const big =
    typeof chainId === 'bigint' ? chainId : Number.isSafeInteger(chainId) ? BigInt(chainId) : -1n;
  if (big < 0n || big > MAX_U64) throw new RangeError('chainId must be an unsigned 64-bit integer');
  return [uN(big, 8), uN(account, 4), uN(generation, 4)];
}

function seedBytes(seed) {
  assertBytes(seed, 'seed');
  if (seed.length !== 32) throw new RangeError('seed must be 32 bytes');
  return seed;
}

// Leaf numbers stay below 1,024, which also keeps every chain address word distinct.
function leafNumber(leaf) {
  if (!Number.isInteger(leaf) || leaf < 0 || leaf >= KEYS_PER_TREE) {
    throw new RangeError('leaf must be 0 to 1023');
  }
  return leaf;
}

// tag(8) || seed(32) || chainId(8) || account(4) || generation(4), then `extra` octets of room:
// the start of every hash input that names a key set. The caller wipes it (it holds the seed).
function keySetInput(tag, seed, id, extra = 0) {
  const [chainId, account, generation] = idFields(id);
  const input = new Uint8Array(56 + extra);
  input.set(tag, 0);
  input.set(seedBytes(seed), 8);
  input.set(chainId, 40);
  input.set(account, 48);
  input.set(generation, 52);
  return input;
}

/** Public seed of a key set: keccak("TAVU-PUB" || seed || chainId(8) || account(4) || generation(4)). */
export function pubSeedOf(seed, id) {
  const input = keySetInput(PUB_TAG, seed, id);
  const out = keccak(input);
  wipe(input);
  return out;
}

/** One-time key { pubSeed, leaf, sk } of a leaf; the caller wipes `sk` when done with it. */
export function deriveKey(seed, id, leaf) {
  const input = keySetInput(KEY_TAG, seed, id, 4);
  input.set(uN(leafNumber(leaf), 4), 56);
  const leafKey = keccak(input);
  const start = new Uint8Array(33);
  start.set(leafKey);
  const sk = [];
  for (let i = 0; i < LEN; i++) {
    start[32] = i;
    sk.push(keccak(start));
  }
  wipe(input, leafKey, start);
  return { pubSeed: pubSeedOf(seed, id), leaf, sk };
}

function digestBytes(digest) {
  let bytes = digest;
  if (typeof digest === 'string') bytes = fromHex(digest);
  if (!(bytes instanceof Uint8Array) || bytes.length !== 32) {
    throw new Error('message hash must be 32 bytes');
  }
  return bytes;
}

/** The 67 base-16 digits of a 32-octet digest (bytes or hex): 64 nibbles, then a 3-digit checksum. */
export function digits(digest) {
  const m = digestBytes(digest);
  const d = new Array(LEN);
  let c = 0;
  for (let i = 0; i < 32; i++) {
    d[2 * i] = m[i] >> 4;
    d[2 * i + 1] = m[i] & 15;
    c += 30 - d[2 * i] - d[2 * i + 1];
  }
  d[64] = (c >> 8) & 15;
  d[65] = (c >> 4) & 15;
  d[66] = c & 15;
  return d;
}

/**
 * Walks value x of chain `chainIndex` of leaf `leaf` from step `from` up to (not including) step
 * `to` under the public seed; returns a new 32-octet value (x itself is never changed).
 */
export function chain(x, leaf, chainIndex, from, to, pubSeed) {
  // The address word packs leaf, chain and step into 16, 8 and 8 bits; values outside the
  // scheme's ranges could collide with another step's address (or never end), so they are refused.
  const inRange = (v, max) => Number.isInteger(v) && v >= 0 && v <= max;
  if (
    !inRange(leaf, KEYS_PER_TREE - 1) ||
    !inRange(chainIndex, LEN - 1) ||
    !inRange(from, W - 1) ||
    !inRange(to, W - 1)
  ) {
    throw new RangeError('chain position out of range');
  }
  const seed = b32(pubSeed);
  const value = Uint8Array.from(assertBytes(x, 'x'));
  if (value.length !== 32) throw new Error('expected 32 bytes');
  const maskInput = new Uint8Array(64);
  const stepInput = new Uint8Array(64);
  const mask = new Uint8Array(32);
  maskInput.set(seed);
  stepInput.set(seed);
  const base = leaf * 65536 + chainIndex * 256;
  for (let s = from; s < to; s++) {
    const word = base + s;
    maskInput[60] = word >>> 24;
    maskInput[61] = (word >>> 16) & 0xff;
    maskInput[62] = (word >>> 8) & 0xff;
    maskInput[63] = word & 0xff;
    keccak64(maskInput, mask);
    for (let k = 0; k < 32; k++) stepInput[32 + k] = value[k] ^ mask[k];
    keccak64(stepInput, value);
  }
  wipe(stepInput);
  return value;
}

function keyOf(key) {
  if (!Array.isArray(key?.sk) || key.sk.length !== LEN) throw new TypeError('not a one-time key');
  return key;
}

/** The 67 chain ends of a one-time key. */
export function publicKey(key) {
  return keyOf(key).sk.map((sk, i) => chain(sk, key.leaf, i, 0, W - 1, key.pubSeed));
}

/** Leaf hash: keccak(pubSeed || the 67 chain ends); throws "public key must have 67 elements". */
export function leafHashOf(pubSeed, ends) {
  if (!Array.isArray(ends) || ends.length !== LEN) {
    throw new Error('public key must have 67 elements');
  }
  const input = new Uint8Array(32 * (LEN + 1));
  input.set(b32(pubSeed));
  ends.forEach((end, i) => input.set(b32(end), 32 * (i + 1)));
  return keccak(input);
}

/** Leaf hash of one key, derived from the seed; the secret chain starts are wiped afterwards. */
export function leafHash(seed, id, leaf) {
  const key = deriveKey(seed, id, leaf);
  try {
    return leafHashOf(key.pubSeed, publicKey(key));
  } finally {
    wipe(...key.sk);
  }
}

/**
 * Signs a 32-octet digest with a one-time key: 67 hex texts. `onChain(i, digit)` is called after
 * each chain. The key is not wiped here: the caller does that as soon as this returns.
 */
export function sign(digest, key, onChain) {
  const d = digits(digest);
  keyOf(key);
  const out = [];
  for (let i = 0; i < LEN; i++) {
    const value = chain(key.sk[i], key.leaf, i, 0, d[i], key.pubSeed);
    out.push(toHex(value));
    wipe(value);
    if (onChain) onChain(i, d[i]);
  }
  return out;
}

/** Leaf hash recovered from a signature (67 values, hex or bytes) of a digest; compare it with the tree's leaf. */
export function leafFromSig(digest, sig, pubSeed, leaf) {
  if (!Array.isArray(sig) || sig.length !== LEN) {
    throw new Error('signature must have 67 elements');
  }
  const d = digits(digest);
  leafNumber(leaf);
  const ends = sig.map((v, i) => chain(b32(v), leaf, i, d[i], W - 1, pubSeed));
  return leafHashOf(pubSeed, ends);
}
