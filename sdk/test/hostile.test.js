// Hostile arguments against every operation of the frames, QR, words, seed file, token and amount
// modules: each one answers or throws an Error; none throws a bare value or returns half-done work.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FrameAssembler, toFrames } from '../src/frames.js';
import { qrMatrix, qrSvg, qrTerminal } from '../src/qr.js';
import { seedToWords, wordsToSeed } from '../src/words.js';
import { decryptSeed, encryptSeed } from '../src/seedfile.js';
import { tokenByAddress, tokenBySymbol } from '../src/tokens.js';
import { formatUnits, parseUnits } from '../src/units.js';
import { describeAction } from '../src/describe.js';

const HOSTILE = [
  null,
  undefined,
  NaN,
  -1,
  1.5,
  0,
  '',
  'x',
  '0x',
  [],
  {},
  { length: 32 },
  new Uint8Array(31),
  new Uint16Array(32),
  Symbol('s'),
  () => 1,
  -1n,
  { kind: 'execute' },
  { kind: 'batch', calls: [{}] },
  { kind: 'grant', token: null },
  { format: 'quorvel-seed', version: 1, kdf: { salt: '0x', iterations: -1 } },
];

const OPERATIONS = {
  toFrames: (a, b) => toFrames(a, b),
  add: (a) => new FrameAssembler().add(a),
  qrMatrix: (a) => qrMatrix(a),
  qrSvg: (a, b) => qrSvg(a, b),
  qrTerminal: (a) => qrTerminal(a),
  seedToWords: (a) => seedToWords(a),
  wordsToSeed: (a) => wordsToSeed(a),
  encryptSeed: (a, b) => encryptSeed(a, b, '', 1),
  decryptSeed: (a, b) => decryptSeed(a, b),
  tokenByAddress: (a) => tokenByAddress(a),
  tokenBySymbol: (a) => tokenBySymbol(a),
  formatUnits: (a, b) => formatUnits(a, b),
  parseUnits: (a, b) => parseUnits(a, b),
  describeAction: (a) => describeAction(a),
};

test('hostile arguments give an answer or an Error, never a bare throw', async () => {
  for (const [name, op] of Object.entries(OPERATIONS)) {
    for (const a of HOSTILE) {
      for (const b of [undefined, a, 18]) {
        try {
          await op(a, b);
        } catch (err) {
          assert.ok(
            err instanceof Error,
            `${name}(${String(a)}, ${String(b)}) threw ${String(err)}`,
          );
        }
      }
    }
  }
});
