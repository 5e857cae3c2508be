// One-time keys: digits, chains, signing and leaf recovery, checked against a plain reference
// derivation written here with Buffers and the generic Keccak-256.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { keccak_256 } from '@noble/hashes/sha3.js';
import {
  chain,
  deriveKey,
  digits,
  leafFromSig,
  leafHash,
  leafHashOf,
  publicKey,
  pubSeedOf,
  sign,
  KEY_CHAIN_ID,
  LEN,
} from '../src/wots.js';
import { fromHex, toHex } from '../src/bytes.js';

const k = (...parts) => Buffer.from(keccak_256(Buffer.concat(parts)));
const be = (v, n) =>
  Buffer.from(
    BigInt(v)
      .toString(16)
      .padStart(2 * n, '0'),
    'hex',
  );

// The leaf hash spelled out from the scheme's definition, one Buffer at a time.
function referenceLeafHash(seed, { account, generation, chainId = 4663 }, leaf) {
  const ids = [be(chainId, 8), be(account, 4), be(generation, 4)];
  const pub = k(Buffer.from('TAVU-PUB'), seed, ...ids);
  const leafKey = k(Buffer.from('TAVU-KEY'), seed, ...ids, be(leaf, 4));
  const ends = [];
  for (let i = 0; i < 67; i++) {
    let x = k(leafKey, Buffer.of(i));
    for (let s = 0; s < 15; s++) {
      const mask = k(pub, Buffer.alloc(28), be(leaf * 65536 + i * 256 + s, 4));
      x = k(pub, Buffer.from(x.map((b, j) => b ^ mask[j])));
    }
    ends.push(x);
  }
  return k(pub, ...ends);
}

const seed = Uint8Array.from({ length: 32 }, (_, i) => i * 7 + 1);
const id = { account: 0, generation: 0 };

test('leaf hashes match the reference derivation', () => {
  for (const [kid, leaf] of [
    [id, 0],
    [id, 1023],
    [{ account: 4294967295, generation: 3 }, 77],
    [{ account: 2, generation: 0, chainId: 1 }, 5],
  ]) {
    assert.equal(
      toHex(leafHash(seed, kid, leaf)),
      '0x' + referenceLeafHash(Buffer.from(seed), kid, leaf).toString('hex'),
    );
  }
});

test('digits: nibbles high first, then the checksum digits', () => {
  assert.deepEqual(digits(new Uint8Array(32)), [...Array(64).fill(0), 3, 12, 0]);
  assert.deepEqual(digits(new Uint8Array(32).fill(0xff)), [...Array(64).fill(15), 0, 0, 0]);
  const m = new Uint8Array(32);
  m[5] = 0xa5;
  const d = digits(m);
  assert.deepEqual(d.slice(10, 12), [10, 5]);
  assert.equal(d[64] * 256 + d[65] * 16 + d[66], 960 - 15);
  assert.deepEqual(digits(toHex(m)), d, 'hex text reads like octets');
  for (const bad of [new Uint8Array(31), new Uint8Array(33), '0x' + '00'.repeat(31), null]) {
    assert.throws(() => digits(bad), { message: 'message hash must be 32 bytes' });
  }
});

test('chains compose, and sign reaches the secret start and the public end', () => {
  const key = deriveKey(seed, id, 9);
  const pub = publicKey(key);
  const start = key.sk[4];
  assert.deepEqual(chain(start, 9, 4, 6, 6, key.pubSeed), start);
  assert.deepEqual(chain(chain(start, 9, 4, 0, 6, key.pubSeed), 9, 4, 6, 15, key.pubSeed), pub[4]);
  assert.deepEqual(start, deriveKey(seed, id, 9).sk[4], 'chain leaves its argument alone');

  // Digest 0x0f0f...: digits alternate 0 and 15, so values are starts and ends in turn.
  const m = new Uint8Array(32).fill(0x0f);
  const calls = [];
  const sig = sign(m, key, (i, digit) => calls.push([i, digit]));
  assert.deepEqual(
    calls.map(([i]) => i),
    [...Array(67).keys()],
  );
  assert.deepEqual(
    calls.map(([, digit]) => digit),
    digits(m),
  );
  assert.equal(sig[0], toHex(key.sk[0]));
  assert.equal(sig[1], toHex(pub[1]));
  assert.ok(sig.every((v) => /^0x[0-9a-f]{64}$/.test(v)));
});

test('leafFromSig recovers the leaf hash only for the signed digest and leaf', () => {
  const key = deriveKey(seed, id, 300);
  const expected = toHex(leafHash(seed, id, 300));
  for (const m of [
    new Uint8Array(32),
    new Uint8Array(32).fill(0xff),
    keccak_256(Buffer.from('x')),
  ]) {
    const sig = sign(m, key);
    assert.equal(toHex(leafFromSig(m, sig, key.pubSeed, 300)), expected);
    const mixed = sig.map((v, i) => (i % 2 ? fromHex(v) : v.toUpperCase().replace('0X', '0x')));
    assert.equal(toHex(leafFromSig(m, mixed, toHex(key.pubSeed), 300)), expected);
    const other = Uint8Array.from(m);
    other[31] ^= 1;
    assert.notEqual(toHex(leafFromSig(other, sig, key.pubSeed, 300)), expected);
    assert.notEqual(toHex(leafFromSig(m, sig, key.pubSeed, 301)), expected);
  }
  const sig = sign(new Uint8Array(32), key);
  assert.throws(() => leafFromSig(new Uint8Array(32), sig.slice(1), key.pubSeed, 300), {
    message: 'signature must have 67 elements',
  });
  assert.throws(() => leafFromSig(new Uint8Array(32), [...sig, sig[0]], key.pubSeed, 300), {
    message: 'signature must have 67 elements',
  });
  assert.throws(() => leafFromSig(new Uint8Array(31), sig, key.pubSeed, 300), {
    message: 'message hash must be 32 bytes',
  });
  assert.throws(() => sign(new Uint8Array(33), key), { message: 'message hash must be 32 bytes' });
  assert.throws(
    () => leafFromSig(new Uint8Array(32), ['0xzz', ...sig.slice(1)], key.pubSeed, 300),
    {
      message: 'bad hex',
    },
  );
  assert.throws(() => leafHashOf(key.pubSeed, publicKey(key).slice(1)), {
    message: 'public key must have 67 elements',
  });
});

test('every id field and the leaf number separate keys; only the leaf leaves the public seed', () => {
  const base = deriveKey(seed, id, 3);
  const variants = [
    [{ ...id, chainId: 1 }, 3],
    [{ ...id, account: 1 }, 3],
    [{ ...id, generation: 1 }, 3],
    [id, 4],
  ];
  for (const [kid, leaf] of variants) {
    const other = deriveKey(seed, kid, leaf);
    for (let i = 0; i < LEN; i++) assert.notDeepEqual(other.sk[i], base.sk[i]);
    assert.equal(toHex(other.pubSeed) === toHex(base.pubSeed), leaf !== 3);
  }
  assert.deepEqual(pubSeedOf(seed, { ...id, chainId: KEY_CHAIN_ID }), base.pubSeed);
  assert.deepEqual(pubSeedOf(seed, { ...id, chainId: 4663n }), base.pubSeed);
  // Wider numbers would be cut to their low octets and name another key set's keys.
  for (const bad of [
    { account: 2 ** 32, generation: 0 },
    { account: 0, generation: -1 },
    { account: 0, generation: 0, chainId: 2n ** 64n },
    { account: '0', generation: 0 },
  ]) {
    assert.throws(() => deriveKey(seed, bad, 0), RangeError);
  }
});
