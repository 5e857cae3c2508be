// Hashes and byte encodings against published vectors, OpenSSL (through node:crypto), ethers and a
// slow reference Keccak written here from the FIPS 202 description.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { getAddress } from 'ethers';
import {
  toHex,
  fromHex,
  concat,
  utf8,
  u256,
  uN,
  addr32,
  b32,
  randomBytes,
  wipe,
} from '../src/bytes.js';
import { keccak, sha256, checksumAddress } from '../src/hash.js';
import { seededBytes } from './support/seed.js';

const vectors = JSON.parse(readFileSync(new URL('./fixtures/hash-vectors.json', import.meta.url)));
const hex = (b) => toHex(b).slice(2);

// Keccak-f[1600] on BigInt lanes, straight from the standard's step mappings: slow, but with no
// tables shared with the library. Pad octet 0x06 gives SHA3-256, 0x01 gives Keccak-256.
function referenceSponge(msg, padOctet) {
  const M = (1n << 64n) - 1n;
  const rot = (x, n) => (n === 0 ? x : ((x << BigInt(n)) | (x >> BigInt(64 - n))) & M);
  const state = Array(25).fill(0n);
  const permute = () => {
    let R = 1;
    for (let round = 0; round < 24; round++) {
      const C = [0, 1, 2, 3, 4].map(
        (x) => state[x] ^ state[x + 5] ^ state[x + 10] ^ state[x + 15] ^ state[x + 20],
      );
      for (let x = 0; x < 5; x++) {
        const D = C[(x + 4) % 5] ^ rot(C[(x + 1) % 5], 1);
        for (let y = 0; y < 5; y++) state[x + 5 * y] ^= D;
      }
      // rho and pi together: walk the 24 lanes of the (x, y) -> (y, 2x + 3y) cycle.
      let [x, y] = [1, 0];
      let current = state[1];
      for (let t = 0; t < 24; t++) {
        [x, y] = [y, (2 * x + 3 * y) % 5];
        const next = state[x + 5 * y];
        state[x + 5 * y] = rot(current, (((t + 1) * (t + 2)) / 2) % 64);
        current = next;
      }
      for (let yy = 0; yy < 5; yy++) {
        const row = [0, 1, 2, 3, 4].map((xx) => state[xx + 5 * yy]);
        for (let xx = 0; xx < 5; xx++) {
          state[xx + 5 * yy] = row[xx] ^ (~row[(xx + 1) % 5] & M & row[(xx + 2) % 5]);
        }
      }
      // iota: the round constant bits come from the rc(t) LFSR.
      for (let j = 0; j < 7; j++) {
        if (R & 1) state[0] ^= 1n << BigInt((1 << j) - 1);
        R = R & 0x80 ? ((R << 1) ^ 0x71) & 0xff : R << 1;
      }
    }
  };
  const padded = new Uint8Array((Math.floor(msg.length / 136) + 1) * 136);
  padded.set(msg);
  padded[msg.length] ^= padOctet;
  padded[padded.length - 1] ^= 0x80;
  for (let off = 0; off < padded.length; off += 136) {
    for (let i = 0; i < 17; i++) {
      let lane = 0n;
      for (let b = 7; b >= 0; b--) lane = (lane << 8n) | BigInt(padded[off + 8 * i + b]);
      state[i] ^= lane;
    }
    permute();
  }
  const out = new Uint8Array(32);
  for (let i = 0; i < 32; i++) out[i] = Number((state[i >> 3] >> BigInt(8 * (i & 7))) & 0xffn);
  return out;
}

test('published Keccak-256 and SHA-256 vectors', () => {
  for (const v of vectors.keccak256) assert.equal(hex(keccak(utf8(v.text))), v.digest, v.id);
  for (const v of vectors.sha256) {
    const text = v.repeat ? v.repeat.text.repeat(v.repeat.times) : v.text;
    assert.equal(hex(sha256(utf8(text))), v.digest, v.id);
  }
});

test('Keccak-256 agrees with the reference sponge at every pad boundary', () => {
  // The reference permutation is first checked against OpenSSL's SHA3-256 (same permutation, pad
  // 0x06), so a fault in it cannot hide a fault in the library.
  const lengths = [0, 1, 55, 134, 135, 136, 137, 271, 272, 273, 2176];
  for (const n of lengths) {
    const msg = Uint8Array.from({ length: n }, (_, i) => (i * 37 + n) & 0xff);
    const sha3 = createHash('sha3-256').update(msg).digest('hex');
    assert.equal(hex(referenceSponge(msg, 0x06)), sha3, `reference vs OpenSSL, ${n} octets`);
    assert.equal(hex(keccak(msg)), hex(referenceSponge(msg, 0x01)), `keccak, ${n} octets`);
  }
  assert.notEqual(hex(keccak(new Uint8Array())), createHash('sha3-256').digest('hex'));
});

test('SHA-256 agrees with OpenSSL around the block and length-field boundaries', () => {
  for (const n of [0, 55, 56, 63, 64, 65, 119, 120, 1000]) {
    const msg = Uint8Array.from({ length: n }, (_, i) => (i * 13) & 0xff);
    assert.equal(hex(sha256(msg)), createHash('sha256').update(msg).digest('hex'), `${n} octets`);
  }
});

test('hex text: reading is lenient about prefix and case, writing is canonical', () => {
  assert.deepEqual(fromHex('0x'), new Uint8Array());
  assert.deepEqual(fromHex(''), new Uint8Array());
  assert.deepEqual(fromHex('0xABcd'), Uint8Array.of(0xab, 0xcd));
  assert.deepEqual(fromHex('ABcd'), Uint8Array.of(0xab, 0xcd));
  assert.equal(toHex(fromHex('0xABcd')), '0xabcd');
  assert.equal(toHex(new Uint8Array()), '0x');
  const all = Uint8Array.from({ length: 256 }, (_, i) => i);
  assert.equal(toHex(all), '0x' + Buffer.from(all).toString('hex'));
  assert.deepEqual(fromHex(toHex(all)), all);
  for (const bad of ['0X12', '0x123', '0xzz', '0x0g', ' 0x12', '0x12 ', '0x-1', '00x1', null, 12]) {
    assert.throws(() => fromHex(bad), { message: 'bad hex' }, String(bad));
  }
});

test('256-bit words and their narrow cuts', () => {
  const max = (1n << 256n) - 1n;
  assert.deepEqual(u256(max), new Uint8Array(32).fill(0xff));
  assert.deepEqual(u256(0), new Uint8Array(32));
  assert.equal(hex(u256('0x1234')), '1234'.padStart(64, '0'));
  assert.equal(hex(u256('4660')), '1234'.padStart(64, '0'));
  assert.equal(hex(u256(0x1234)), '1234'.padStart(64, '0'));
  assert.equal(hex(uN(4663, 8)), '0000000000001237');
  assert.equal(hex(uN(300, 1)), '2c');
  assert.equal(hex(uN(7, 4)), '00000007');
  assert.deepEqual(uN(max, 32), u256(max));
  // A second encoder: BigInt -> hex string padding.
  for (const v of [1n, 255n, 256n, 1n << 128n, max - 1n, 0xdeadbeefn << 100n]) {
    assert.equal(hex(u256(v)), v.toString(16).padStart(64, '0'));
  }
  for (const bad of [
    1n << 256n,
    -1n,
    -1,
    '-1',
    '',
    ' 1',
    '1.5',
    '1e3',
    '0x',
    'abc',
    1.5,
    NaN,
    2 ** 60,
    null,
  ]) {
    assert.throws(() => u256(bad), { message: 'uint256 out of range' }, String(bad));
    assert.throws(() => uN(bad, 4), { message: 'uint256 out of range' }, String(bad));
  }
});

test('address words and 32-octet values', () => {
  const a = '0x57eac0d8082989e22e75ccb8be8df6246d9ff97f';
  assert.equal(hex(addr32(a)), '0'.repeat(24) + a.slice(2));
  assert.equal(hex(addr32(a.toUpperCase().replace('0X', '0x'))), '0'.repeat(24) + a.slice(2));
  for (const bad of ['0x' + '11'.repeat(19), '0x' + '11'.repeat(21), '0x']) {
    assert.throws(() => addr32(bad), { message: `bad address ${bad}` });
  }
  assert.throws(() => addr32('0x' + '1'.repeat(39)), { message: 'bad hex' });
  const word = '0x' + 'ab'.repeat(32);
  assert.equal(toHex(b32(word)), word);
  assert.equal(toHex(b32(fromHex(word))), word);
  for (const bad of ['0x' + 'ab'.repeat(31), new Uint8Array(33), [1, 2], null]) {
    assert.throws(() => b32(bad), { message: 'expected 32 bytes' });
  }
  assert.throws(() => b32('0xabc'), { message: 'bad hex' });
});

test('EIP-55: the EIP examples and ethers agree', () => {
  const examples = [
    '0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed',
    '0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359',
    '0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB',
    '0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb',
    '0x52908400098527886E0F7030069857D2E4169EE7',
    '0x8617E340B3D01FA5F11F306F4090FD50E238070D',
    '0xde709f2102306220921060314715629080e2fb77',
    '0x27b1fdb04752bbc536007a920d24acb045561c26',
  ];
  for (const e of examples) {
    assert.equal(checksumAddress(e.toLowerCase()), e);
    assert.equal(checksumAddress(e.slice(2).toUpperCase()), e);
    assert.equal(checksumAddress('0X' + e.slice(2)), e);
    assert.equal(checksumAddress(e), e);
  }
  for (let i = 0; i < 50; i++) {
    const a = toHex(seededBytes(20));
    assert.equal(checksumAddress(a), getAddress(a));
  }
  for (const bad of ['0x1234', '0x' + 'g'.repeat(40), null]) {
    assert.throws(() => checksumAddress(bad), { message: `bad address ${bad}` });
  }
});

test('concat, utf8, randomBytes and wipe', () => {
  assert.deepEqual(concat(), new Uint8Array());
  assert.deepEqual(
    concat(Uint8Array.of(1), new Uint8Array(), Uint8Array.of(2, 3)),
    Uint8Array.of(1, 2, 3),
  );
  assert.equal(hex(utf8('é€😀')), 'c3a9e282ac f09f9880'.replace(' ', ''));
  assert.deepEqual(keccak(utf8('abc')), keccak(Uint8Array.of(0x61, 0x62, 0x63)));
  const r = randomBytes(70000);
  assert.equal(r.length, 70000);
  assert.ok(
    r.subarray(65536).some((x) => x !== 0),
    'the tail past one getRandomValues call is filled',
  );
  assert.notDeepEqual(randomBytes(32), randomBytes(32));
  const a = Uint8Array.of(1, 2, 3);
  const whole = Uint8Array.of(9, 9, 9, 9);
  wipe(a, whole.subarray(1, 3), null);
  assert.deepEqual(a, new Uint8Array(3));
  assert.deepEqual(whole, Uint8Array.of(9, 0, 0, 9), 'only the view is wiped');
});
