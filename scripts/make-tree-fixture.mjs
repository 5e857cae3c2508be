// Reference key tree on @noble/hashes, written from the key-tree definition alone and sharing
// no code with the native builder in core/src. It writes tests/fixtures/tree-vectors.json, the
// vectors the native tests (and the page library's tests) check against:
//   node scripts/make-tree-fixture.mjs
// The benchmark imports buildTreeWire to time the page's JavaScript fallback on the same tree.
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { sha256 } from '@noble/hashes/sha2.js';
import { keccak_256 } from '@noble/hashes/sha3.js';

const LEAVES = 1024;
const CHAINS = 67;
const STEPS = 15;

const utf8 = (text) => new TextEncoder().encode(text);
const hex = (bytes) => '0x' + Buffer.from(bytes).toString('hex');
const fromHex = (text) => Uint8Array.from(Buffer.from(text.replace(/^0x/, ''), 'hex'));

/** Big-endian octets of a non-negative integer (number or BigInt) in `width` octets. */
function be(value, width) {
  const out = new Uint8Array(width);
  let v = BigInt(value);
  for (let i = width - 1; i >= 0; i--) {
    out[i] = Number(v & 0xffn);
    v >>= 8n;
  }
  return out;
}

/** The octet strings joined in order. */
function concat(...parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/** Public seed: Keccak-256 of "TAVU-PUB" | seed | chain id (8) | account (4) | generation (4). */
export function pubSeedOf(seed, { chainId, account, generation }) {
  return keccak_256(
    concat(utf8('TAVU-PUB'), seed, be(chainId, 8), be(account, 4), be(generation, 4)),
  );
}

/** Leaf hash of one leaf: derive its 67 chain starts, walk each 15 steps, hash the chain ends. */
export function leafHash(seed, id, leaf, pubSeed) {
  const leafKey = keccak_256(
    concat(
      utf8('TAVU-KEY'),
      seed,
      be(id.chainId, 8),
      be(id.account, 4),
      be(id.generation, 4),
      be(leaf, 4),
    ),
  );
  const ends = [];
  for (let i = 0; i < CHAINS; i++) {
    let x = keccak_256(concat(leafKey, Uint8Array.of(i)));
    for (let s = 0; s < STEPS; s++) {
      const mask = keccak_256(
        concat(pubSeed, new Uint8Array(28), be(leaf * 65536 + i * 256 + s, 4)),
      );
      x = keccak_256(
        concat(
          pubSeed,
          x.map((b, k) => b ^ mask[k]),
        ),
      );
    }
    ends.push(x);
  }
  return keccak_256(concat(pubSeed, ...ends));
}

/** Tree wire of a key set: root (32) | public seed (32) | 2,047 nodes, leaves first, root last. */
export function buildTreeWire(seed, id) {
  const pubSeed = pubSeedOf(seed, id);
  let level = [];
  for (let leaf = 0; leaf < LEAVES; leaf++) level.push(leafHash(seed, id, leaf, pubSeed));
  const nodes = [...level];
  while (level.length > 1) {
    const next = [];
    for (let j = 0; j < level.length; j += 2) next.push(keccak_256(concat(level[j], level[j + 1])));
    nodes.push(...next);
    level = next;
  }
  return concat(level[0], pubSeed, ...nodes);
}

// Deterministic octets for the hash vectors (xorshift32), so the file can be regenerated as is.
function pseudoRandom(count, state) {
  const out = new Uint8Array(count);
  for (let i = 0; i < count; i++) {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    out[i] = state & 0xff;
  }
  return out;
}

function main() {
  // Lengths around the 136-octet block: one free octet (135, pad 0x81), exact blocks (136,
  // 2,176 = the leaf-hash input) and one past; the rest arbitrary.
  const lengths = [
    0, 1, 31, 32, 33, 55, 56, 60, 63, 64, 65, 127, 134, 135, 136, 137, 271, 272, 273,
  ];
  lengths.push(500, 1000, 2175, 2176, 2177, 77, 201, 333, 409, 1234);
  const keccak = lengths.map((length, n) => {
    const input = pseudoRandom(length, 0x9e3779b9 ^ (n + 1));
    return { input: hex(input), digest: hex(keccak_256(input)) };
  });

  const seeds = [
    '0000000000000000000000000000000000000000000000000000000000000000',
    '7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f',
    'f585c11aec520db57dd353c69554b21a89b20fb0650966fa0a9d6f74fd989d8f',
    'ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff',
  ];
  const ids = [
    { seed: 2, chainId: 4663, account: 0, generation: 0 },
    { seed: 2, chainId: 1, account: 0, generation: 0 },
    { seed: 2, chainId: 4663, account: 0, generation: 1 },
    { seed: 0, chainId: 4663, account: 1, generation: 0 },
    { seed: 1, chainId: 4663, account: 4294967295, generation: 4294967295 },
    { seed: 3, chainId: 1, account: 7, generation: 3 },
  ];
  const leavesShown = [0, 1, 7, 8, 9, 512, 1023];
  const trees = ids.map(({ seed: s, ...id }) => {
    const seed = fromHex(seeds[s]);
    const wire = buildTreeWire(seed, id);
    const packed = wire.subarray(64);
    return {
      seedHex: seeds[s],
      ...id,
      root: hex(wire.subarray(0, 32)),
      pubSeed: hex(wire.subarray(32, 64)),
      packedSha256: hex(sha256(packed)),
      leaves: Object.fromEntries(
        leavesShown.map((l) => [l, hex(packed.subarray(32 * l, 32 * l + 32))]),
      ),
    };
  });

  const fixture = {
    about:
      'Keccak-256 and key-tree vectors made by scripts/make-tree-fixture.mjs on @noble/hashes. ' +
      'Trees: root, public seed, SHA-256 of the 65,504 packed octets, and some leaf hashes.',
    keccak,
    trees,
  };
  const path = fileURLToPath(new URL('../tests/fixtures/tree-vectors.json', import.meta.url));
  writeFileSync(path, JSON.stringify(fixture, null, 2) + '\n');
  console.log(`wrote ${path}`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) main();
