// Benchmarks of the QR transfer path and the recovery words, run in Node:
//   node bench/frames-bench.mjs
// One figure a line, "name: value unit". Figures only: nothing here passes or fails.

import { randomBytes } from 'node:crypto';
import { FrameAssembler, toFrames } from '../sdk/src/frames.js';
import { qrSvg } from '../sdk/src/qr.js';
import { packSigned } from '../sdk/src/request.js';
import { encryptSeed } from '../sdk/src/seedfile.js';
import { seedToWords, wordsToSeed } from '../sdk/src/words.js';

const hex = (n) => '0x' + randomBytes(n).toString('hex');

// A signed result of realistic size: an execute action with a token transfer's call data.
const signed = {
  v: 1,
  request: {
    v: 1,
    chainId: 4663,
    account: hex(20),
    root: hex(32),
    nonce: 17,
    nextLeaf: 42,
    deadline: 1935446399,
    action: {
      kind: 'execute',
      target: hex(20),
      value: 0n,
      data: '0xa9059cbb' + randomBytes(64).toString('hex'),
      gasLimit: 200000n,
    },
  },
  leaf: 42,
  digest: hex(32),
  sig: Array.from({ length: 67 }, () => hex(32)),
  path: Array.from({ length: 10 }, () => hex(32)),
};
const payload = packSigned(signed);

// Runs fn until at least `budget` ms have passed and gives the mean time of one run.
function time(fn, budget = 500) {
  fn();
  let runs = 0;
  const start = performance.now();
  while (performance.now() - start < budget) {
    fn();
    runs++;
  }
  return (performance.now() - start) / runs;
}

const frames = toFrames(payload);
const shuffled = [...frames].reverse();
const roundTrip = time(() => {
  const assembler = new FrameAssembler();
  let out;
  for (const f of toFrames(payload).reverse()) out = assembler.add(f);
  if (!out.done) throw new Error('transfer did not complete');
});
const reassembly = time(() => {
  const assembler = new FrameAssembler();
  for (const f of shuffled) assembler.add(f);
});

console.log(`signed_payload_bytes: ${payload.length} bytes`);
console.log(`signed_payload_frames: ${frames.length} frames`);
console.log(`frames_split_and_reassemble_ms: ${roundTrip.toFixed(3)} ms`);
console.log(`frames_reassemble_ms: ${reassembly.toFixed(3)} ms`);
console.log(`qr_svg_full_frame_ms: ${time(() => qrSvg(frames[0])).toFixed(3)} ms`);
const seed = new Uint8Array(randomBytes(32));
console.log(
  `seed_words_round_trip_us: ${(time(() => wordsToSeed(seedToWords(seed))) * 1000).toFixed(1)} us`,
);
const start = performance.now();
await encryptSeed(seed, 'benchmark password', 'ABCD0123');
console.log(`seed_file_encrypt_600k_ms: ${(performance.now() - start).toFixed(0)} ms`);
