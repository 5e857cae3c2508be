// The page's side for comparison: one whole key tree built in Node, as fast as a careful page
// could on @noble/hashes. Every input but the leaf hash fits one 136-octet block, so those go
// straight through noble's Keccak-f[1600] (keccakP) on one reused state; the 2,176-octet leaf
// hash goes through its keccak_256 sponge, fed chain by chain. Also times the page library's own
// buildTree (sdk/src/tree.js), the fallback the page really runs. Prints, best of the runs asked
// for (default 1), wall time and processor time:
//   node bench/js-tree.mjs [runs]
// Both results are checked against the fixture made by scripts/make-tree-fixture.mjs.
import { readFileSync } from 'node:fs';
import { sha256 } from '@noble/hashes/sha2.js';
import { keccakP, keccak_256 } from '@noble/hashes/sha3.js';

const fixture = JSON.parse(
  readFileSync(new URL('../tests/fixtures/tree-vectors.json', import.meta.url), 'utf8'),
);
const hex = (bytes) => '0x' + Buffer.from(bytes).toString('hex');

function be(view, at, value, width) {
  let v = BigInt(value);
  for (let i = width - 1; i >= 0; i--) {
    view[at + i] = Number(v & 0xffn);
    v >>= 8n;
  }
}

// One Keccak-256 block: the state's octets are its 32-bit words in little-endian order, as on
// every processor Node runs on here (checked below against keccak_256).
const state = new Uint32Array(50);
const stateOctets = new Uint8Array(state.buffer);
function keccakBlock(input, out, at = 0) {
  state.fill(0);
  stateOctets.set(input);
  stateOctets[input.length] ^= 0x01;
  stateOctets[135] ^= 0x80;
  keccakP(state);
  out.set(stateOctets.subarray(0, 32), at);
}
{
  const probe = Uint8Array.from({ length: 64 }, (_, i) => i * 13);
  const out = new Uint8Array(32);
  keccakBlock(probe, out);
  if (hex(out) !== hex(keccak_256(probe))) throw new Error('keccakP path differs from keccak_256');
}

/** The tree wire (root | public seed | packed nodes) of a seed and key set id. */
export function buildTreeWire(seed, { chainId, account, generation }) {
  const pubInput = new Uint8Array(56);
  pubInput.set(new TextEncoder().encode('TAVU-PUB'));
  pubInput.set(seed, 8);
  be(pubInput, 40, chainId, 8);
  be(pubInput, 48, account, 4);
  be(pubInput, 52, generation, 4);
  const pubSeed = new Uint8Array(32);
  keccakBlock(pubInput, pubSeed);

  const leafKeyInput = new Uint8Array(60);
  leafKeyInput.set(pubInput);
  leafKeyInput.set(new TextEncoder().encode('TAVU-KEY'));
  const startInput = new Uint8Array(33);
  const maskInput = new Uint8Array(64);
  maskInput.set(pubSeed);
  const stepInput = new Uint8Array(64);
  stepInput.set(pubSeed);
  const x = new Uint8Array(32);
  const mask = new Uint8Array(32);

  const packed = new Uint8Array(65504);
  for (let leaf = 0; leaf < 1024; leaf++) {
    be(leafKeyInput, 56, leaf, 4);
    keccakBlock(leafKeyInput, startInput);
    const leafHash = keccak_256.create().update(pubSeed);
    for (let i = 0; i < 67; i++) {
      startInput[32] = i;
      keccakBlock(startInput, x);
      for (let s = 0; s < 15; s++) {
        const address = leaf * 65536 + i * 256 + s;
        maskInput[60] = address >>> 24;
        maskInput[61] = (address >>> 16) & 0xff;
        maskInput[62] = (address >>> 8) & 0xff;
        maskInput[63] = address & 0xff;
        keccakBlock(maskInput, mask);
        for (let k = 0; k < 32; k++) stepInput[32 + k] = x[k] ^ mask[k];
        keccakBlock(stepInput, x);
      }
      leafHash.update(x);
    }
    packed.set(leafHash.digest(), 32 * leaf);
  }
  let from = 0;
  for (let nodes = 1024; nodes > 1; nodes /= 2) {
    const to = from + 32 * nodes;
    for (let j = 0; j < nodes / 2; j++) {
      keccakBlock(packed.subarray(from + 64 * j, from + 64 * j + 64), packed, to + 32 * j);
    }
    from = to;
  }
  const wire = new Uint8Array(65568);
  wire.set(packed.subarray(65472), 0);
  wire.set(pubSeed, 32);
  wire.set(packed, 64);
  return wire;
}

// Best wall and processor milliseconds of `runs` calls of `build`, each result checked.
function time(runs, build, check) {
  let wall = Infinity;
  let cpu = Infinity;
  for (let r = 0; r < runs; r++) {
    const start = performance.now();
    const cpuStart = process.cpuUsage();
    const result = build();
    wall = Math.min(wall, performance.now() - start);
    const used = process.cpuUsage(cpuStart);
    cpu = Math.min(cpu, (used.user + used.system) / 1000);
    check(result);
  }
  return { wall, cpu };
}

const runs = Number(process.argv[2] ?? 1);
const c = fixture.trees[0];
const seed = Uint8Array.from(Buffer.from(c.seedHex, 'hex'));

const noble = time(
  runs,
  () => buildTreeWire(seed, c),
  (wire) => {
    if (hex(wire.subarray(0, 32)) !== c.root || hex(sha256(wire.subarray(64))) !== c.packedSha256) {
      throw new Error('the JavaScript tree differs from the fixture');
    }
  },
);
console.log(`js_tree_ms: ${noble.wall.toFixed(1)} ms`);
// On a busy machine the wall time includes waiting for a processor; this does not.
console.log(`js_tree_cpu_ms: ${noble.cpu.toFixed(1)} ms`);

let sdk;
try {
  sdk = await import('../sdk/src/tree.js');
} catch {
  // The page library is not in this checkout.
}
if (sdk) {
  const page = time(
    runs,
    () => sdk.packTree(sdk.buildTree(seed, { account: c.account, generation: c.generation })),
    (packed) => {
      if (hex(sha256(packed)) !== c.packedSha256) {
        throw new Error("the page library's tree differs from the fixture");
      }
    },
  );
  console.log(`page_tree_ms: ${page.wall.toFixed(1)} ms`);
  console.log(`page_tree_cpu_ms: ${page.cpu.toFixed(1)} ms`);
}
