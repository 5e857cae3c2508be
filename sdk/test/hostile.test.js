// Every operation of the frames, QR, words, seed file, token, amount and description modules, fed
// look-alikes and garbage in each argument position in turn: it must answer or throw an Error of
// its own wording, never a runtime accident such as "Cannot convert undefined to a BigInt".

import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as frames from '../src/frames.js';
import * as qr from '../src/qr.js';
import * as words from '../src/words.js';
import * as seedfile from '../src/seedfile.js';
import * as tokens from '../src/tokens.js';
import * as units from '../src/units.js';
import * as describe from '../src/describe.js';
import { HOSTILE, accidentIn, shown } from './support/hostile.js';

const seed = new Uint8Array(32).fill(3);
const file = await seedfile.encryptSeed(seed, 'a long password', '0x01020304', 1000);
const A = '0x1111111111111111111111111111111111111111';

// A valid argument list for each function; the loop swaps in one hostile value at a time.
const VALID = {
  toFrames: [new Uint8Array(10), 360],
  assembleFrames: [frames.toFrames(new Uint8Array(10))],
  framesInText: [frames.toFrames(new Uint8Array(10)).join('\n')],
  qrMatrix: ['TAVU1|x'],
  qrSvg: ['TAVU1|x', { px: 100 }],
  qrTerminal: ['TAVU1|x'],
  newSeed: [],
  seedToWords: [seed],
  wordsToSeed: [words.seedToWords(seed)],
  encryptSeed: [seed, 'a long password', '0x01020304', 1000],
  decryptSeed: [file, 'a long password'],
  tokenByAddress: [A],
  tokenBySymbol: ['USDC'],
  formatUnits: [1500000n, 6],
  parseUnits: ['1.5', 6],
  describeAction: [
    { kind: 'grant', agent: A, token: A, dailyCap: 1n, endTime: 2n, payees: [A] },
    1_800_000_000_000,
  ],
};
// The frame assembler's one input.
const OPERATIONS = {
  ...Object.fromEntries(
    [frames, qr, words, seedfile, tokens, units, describe].flatMap((mod) =>
      Object.entries(mod).filter(([, fn]) => typeof fn === 'function' && !/^[A-Z]/.test(fn.name)),
    ),
  ),
  add: (frame) => new frames.FrameAssembler().add(frame),
};
VALID.add = [frames.toFrames(new Uint8Array(10))[0]];

test('hostile arguments give an answer or the library own error', async () => {
  let calls = 0;
  const faults = [];
  for (const [name, fn] of Object.entries(OPERATIONS)) {
    assert.ok(name in VALID, `${name} has a row in the table`);
    const valid = VALID[name];
    await assert.doesNotReject(async () => fn(...valid), `${name} with valid arguments`);
    for (let at = 0; at < valid.length; at++) {
      for (const h of HOSTILE) {
        const args = valid.slice();
        args[at] = h;
        calls++;
        try {
          await fn(...args);
        } catch (e) {
          const accident = accidentIn(e);
          if (accident) faults.push(`${name} argument ${at} = ${shown(h)}: ${accident}`);
        }
      }
    }
  }
  if (faults.length) console.log(faults.join('\n'));
  assert.deepEqual(faults, []);
  assert.ok(calls > 500);
});
