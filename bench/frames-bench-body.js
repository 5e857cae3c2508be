// The body of the frames benchmark, shared by the Node run and the Chromium run: it takes the
// library as an argument so the same code measures both, and returns [name, value, unit] rows.

import { meanTime } from './figures.js';

const time = (fn) => meanTime(fn, 500);

const hex = (sdk, n) => sdk.toHex(sdk.randomBytes(n));

// A signed result of realistic size: an execute action carrying a token transfer's call data.
function sampleSigned(sdk) {
  return {
    v: 1,
    request: {
      v: 1,
      chainId: 4663,
      account: hex(sdk, 20),
      root: hex(sdk, 32),
      nonce: 17,
      nextLeaf: 42,
      deadline: 1935446399,
      action: {
        kind: 'execute',
        target: hex(sdk, 20),
        value: 0n,
        data: '0xa9059cbb' + hex(sdk, 64).slice(2),
        gasLimit: 200000n,
      },
    },
    leaf: 42,
    digest: hex(sdk, 32),
    sig: Array.from({ length: 67 }, () => hex(sdk, 32)),
    path: Array.from({ length: 10 }, () => hex(sdk, 32)),
  };
}

/** Measures the QR transfer path, the recovery words and one seed file seal. */
export async function runFramesBench(sdk) {
  const payload = sdk.packSigned(sampleSigned(sdk));
  const frames = sdk.toFrames(payload);
  const reversed = [...frames].reverse();
  const roundTrip = time(() => {
    const assembler = new sdk.FrameAssembler();
    let out;
    for (const f of sdk.toFrames(payload).reverse()) out = assembler.add(f);
    if (!out.done) throw new Error('transfer did not complete');
  });
  const reassembly = time(() => {
    const assembler = new sdk.FrameAssembler();
    for (const f of reversed) assembler.add(f);
  });
  const seed = sdk.newSeed();
  const words = time(() => sdk.wordsToSeed(sdk.seedToWords(seed)));
  const start = performance.now();
  await sdk.encryptSeed(seed, 'benchmark password', 'ABCD0123');
  const seal = performance.now() - start;
  return [
    ['signed_payload_bytes', payload.length, 'bytes'],
    ['signed_payload_frames', frames.length, 'frames'],
    ['frames_split_and_reassemble_ms', roundTrip.toFixed(3), 'ms'],
    ['frames_reassemble_ms', reassembly.toFixed(3), 'ms'],
    ['qr_svg_full_frame_ms', time(() => sdk.qrSvg(frames[0])).toFixed(3), 'ms'],
    ['seed_words_round_trip_us', (words * 1000).toFixed(1), 'us'],
    ['seed_file_seal_600k_ms', seal.toFixed(0), 'ms'],
  ];
}
