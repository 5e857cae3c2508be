// The page's fallback for comparison: one whole key tree built in Node on @noble/hashes, coded
// the way a careful page would (buffers reused, the leaf hash absorbed chain by chain). Prints
// "js_tree_ms: <ms> ms", the best of the runs asked for (default 1), then its processor time:
//   node bench/js-tree.mjs [runs]
// The result is checked against the fixture's tree made by scripts/make-tree-fixture.mjs.
import { readFileSync } from 'node:fs';
import { sha256 } from '@noble/hashes/sha2.js';
import { keccak_256 } from '@noble/hashes/sha3.js';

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

/** The tree wire (root | public seed | packed nodes) of a seed and key set id. */
export function buildTreeWire(seed, { chainId, account, generation }) {
  const pubInput = new Uint8Array(56);
  pubInput.set(new TextEncoder().encode('TAVU-PUB'));
  pubInput.set(seed, 8);
  be(pubInput, 40, chainId, 8);
  be(pubInput, 48, account, 4);
  be(pubInput, 52, generation, 4);
  const pubSeed = keccak_256(pubInput);

  const keyInput = pubInput.slice();
  keyInput.set(new TextEncoder().encode('TAVU-KEY'));
  const leafKeyInput = new Uint8Array(60);
  leafKeyInput.set(keyInput);
  const startInput = new Uint8Array(33);
  const maskInput = new Uint8Array(64);
  maskInput.set(pubSeed);
  const stepInput = new Uint8Array(64);
  stepInput.set(pubSeed);

  const packed = new Uint8Array(65504);
  for (let leaf = 0; leaf < 1024; leaf++) {
    be(leafKeyInput, 56, leaf, 4);
    startInput.set(keccak_256(leafKeyInput));
    const leafHash = keccak_256.create().update(pubSeed);
    for (let i = 0; i < 67; i++) {
      startInput[32] = i;
      let x = keccak_256(startInput);
      for (let s = 0; s < 15; s++) {
        const address = leaf * 65536 + i * 256 + s;
        maskInput[60] = address >>> 24;
        maskInput[61] = (address >>> 16) & 0xff;
        maskInput[62] = (address >>> 8) & 0xff;
        maskInput[63] = address & 0xff;
        const mask = keccak_256(maskInput);
        for (let k = 0; k < 32; k++) stepInput[32 + k] = x[k] ^ mask[k];
        x = keccak_256(stepInput);
      }
      leafHash.update(x);
    }
    packed.set(leafHash.digest(), 32 * leaf);
  }
  let from = 0;
  for (let nodes = 1024; nodes > 1; nodes /= 2) {
    const to = from + 32 * nodes;
    for (let j = 0; j < nodes / 2; j++) {
      packed.set(keccak_256(packed.subarray(from + 64 * j, from + 64 * j + 64)), to + 32 * j);
    }
    from = to;
  }
  const wire = new Uint8Array(65568);
  wire.set(packed.subarray(65472), 0);
  wire.set(pubSeed, 32);
  wire.set(packed, 64);
  return wire;
}

const runs = Number(process.argv[2] ?? 1);
const c = fixture.trees[0];
let best = Infinity;
for (let r = 0; r < runs; r++) {
  const start = performance.now();
  const wire = buildTreeWire(Uint8Array.from(Buffer.from(c.seedHex, 'hex')), c);
  best = Math.min(best, performance.now() - start);
  if (hex(wire.subarray(0, 32)) !== c.root || hex(sha256(wire.subarray(64))) !== c.packedSha256) {
    throw new Error('the JavaScript tree differs from the fixture');
  }
}
console.log(`js_tree_ms: ${best.toFixed(1)} ms`);
// Processor time of the same build: on a busy machine the wall time above includes waiting.
console.log(`js_tree_cpu_ms: ${bestCpu.toFixed(1)} ms`);
