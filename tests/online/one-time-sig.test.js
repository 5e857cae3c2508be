// The account's signature check, digit by digit, against the formats library on a local chain:
// digests that put every digit value in every chain position (the checksum's too, as far as a
// checksum reaches: its first digit is at most 3), checksums at the edges of their digits, and
// the keys at both ends of the tree and at its thirds and middle. A signature value moved one
// step along its chain, either way, must lead to another leaf: a walk that counted its steps
// one off would take it for the real one.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ContractFactory } from 'ethers';
import {
  chain as walk,
  deriveKey,
  digits,
  fromHex,
  keccak,
  leafFromSig,
  leafHash,
  rootFromPath,
  sign,
  toHex,
  u256,
  utf8,
} from '../../sdk/src/index.js';
import { seedOf, useChain } from './chain-fixture.js';

const KEYS = [0, 341, 512, 682, 1023];
const word = (label) => toHex(keccak(utf8(label)));

/** A digest of 64 given digits (0 to 15), high nibble first. */
function digestOf(nibbles) {
  const bytes = new Uint8Array(32);
  for (let i = 0; i < 32; i++) bytes[i] = (nibbles[2 * i] << 4) | nibbles[2 * i + 1];
  return toHex(bytes);
}

/** A digest whose checksum is `checksum`: its digits sum to 960 less that, fifteens first. */
function digestWithChecksum(checksum) {
  let left = 960 - checksum;
  return digestOf(
    Array.from({ length: 64 }, () => {
      const d = Math.min(15, left);
      left -= d;
      return d;
    }),
  );
}

const checksumOf = (digest) => {
  const d = digits(digest);
  return (d[64] << 8) | (d[65] << 4) | d[66];
};

// Sixteen digests where chain i holds (i + j) mod 16; checksums at the edges of their digits;
// and checksums whose last two digits are k and k, for every k.
const EDGES = [0, 15, 16, 255, 256, 511, 512, 767, 768, 960];
const DIGESTS = [
  ...Array.from({ length: 16 }, (_, j) =>
    digestOf(Array.from({ length: 64 }, (_, i) => (i + j) % 16)),
  ),
  ...EDGES.map(digestWithChecksum),
  ...Array.from({ length: 16 }, (_, k) => digestWithChecksum(0x100 + 0x11 * k)),
];

describe("the account's signature check, digit by digit", () => {
  const chain = useChain({ fork: false });
  let harness;
  const deployed = async () => {
    const { abi, bytecode } = chain.contracts.OneTimeSigHarness;
    harness ??= await new ContractFactory(abi, bytecode, await chain.signer(0)).deploy();
    return harness;
  };

  test('the digests reach every digit value in every chain and the checksums asked for', () => {
    const seen = Array.from({ length: 67 }, () => new Set());
    for (const digest of DIGESTS) digits(digest).forEach((d, i) => seen[i].add(d));
    seen.forEach((values, i) => assert.equal(values.size, i === 64 ? 4 : 16, `chain ${i}`));
    const sums = new Set(DIGESTS.map(checksumOf));
    for (const c of EDGES) assert.ok(sums.has(c), `checksum ${c}`);
  });

  test('leaf hash and root equal the formats library on every digest', async () => {
    const h = await deployed();
    for (const [n, digest] of DIGESTS.entries()) {
      const leaf = KEYS[n % KEYS.length];
      const sig = Array.from({ length: 67 }, (_, i) => word(`sig ${n} ${i}`));
      const path = Array.from({ length: 10 }, (_, i) => word(`path ${n} ${i}`));
      const pubSeed = word(`pub seed ${n}`);
      const node = await h.leafFromSig(digest, sig, pubSeed, leaf);
      assert.equal(
        node,
        toHex(leafFromSig(fromHex(digest), sig, pubSeed, leaf)),
        `${digest} key ${leaf}`,
      );
      assert.equal(
        await h.rootFromPath(node, leaf, path),
        toHex(rootFromPath(fromHex(node), leaf, path.map(fromHex))),
        `${digest} key ${leaf}`,
      );
    }
  });

  test('a real signature leads to its leaf; a value moved one step either way does not', async () => {
    const h = await deployed();
    const seed = seedOf('digit by digit');
    const id = { account: 0, generation: 0 };
    // Every digit of the digest at 8, but four a little higher so that the checksum is 0x1a5:
    // the tested chains' digits lie inside the chain, so both moves exist.
    const digest = digestOf(
      Array.from({ length: 64 }, (_, i) => (i >= 2 && i <= 4 ? 15 : i === 5 ? 14 : 8)),
    );
    assert.equal(checksumOf(digest), 0x1a5);
    const d = digits(digest);
    for (const leaf of [0, 1023]) {
      const key = deriveKey(seed, id, leaf);
      const pubSeed = toHex(key.pubSeed);
      const sig = sign(fromHex(digest), key);
      const real = toHex(leafHash(seed, id, leaf));
      assert.equal(await h.leafFromSig(digest, sig, pubSeed, leaf), real, `key ${leaf}`);
      for (const c of [0, 1, 31, 63, 64, 65, 66]) {
        for (const moved of [d[c] - 1, d[c] + 1]) {
          assert.ok(moved >= 0 && moved <= 14, `chain ${c} digit ${d[c]} cannot move`);
          const forged = [...sig];
          forged[c] = toHex(walk(key.sk[c], leaf, c, 0, moved, key.pubSeed));
          assert.notEqual(
            await h.leafFromSig(digest, forged, pubSeed, leaf),
            real,
            `key ${leaf} chain ${c} moved to step ${moved}`,
          );
        }
      }
    }
  });
});
