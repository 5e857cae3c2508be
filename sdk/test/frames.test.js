// QR frames: cutting and reassembly, with Node's base64url and SHA-256 as the oracle for the
// frame text, properties over any arrival order, and a fuzz of the assembler with hostile frames.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fc from 'fast-check';
import { fcOptions, seededBytes } from './support/seed.js';
import {
  assembleFrames,
  DEFAULT_CHUNK,
  FRAME_PREFIX,
  FrameAssembler,
  framesInText,
  toFrames,
} from '../src/frames.js';

const oracleId = (bytes) => createHash('sha256').update(bytes).digest('hex').slice(0, 8);
const NOT_FRAME = 'not a Quorvel frame';
const DAMAGED = 'damaged frame header';
const OTHER = 'this frame belongs to a different transfer; reset and scan again';
const CHECKSUM = 'frames assembled but the checksum does not match; rescan';
const OWN_ERRORS = new Set([NOT_FRAME, DAMAGED, OTHER, CHECKSUM, 'frame data is not valid base64']);

test('frame text: prefix, id, index, count and base64url shares', () => {
  assert.equal(FRAME_PREFIX, 'TAVU1');
  assert.equal(DEFAULT_CHUNK, 360);
  assert.deepEqual(toFrames(new Uint8Array()), ['TAVU1|e3b0c442|0|1|']);
  for (const [length, counts] of [
    [270, [360]],
    [271, [360, 2]],
    [540, [360, 360]],
    [1000, [360, 360, 360, 254]],
  ]) {
    const payload = seededBytes(length);
    const frames = toFrames(payload);
    const text = Buffer.from(payload).toString('base64url');
    assert.equal(frames.map((f) => f.split('|')[4]).join(''), text);
    frames.forEach((frame, i) => {
      const [prefix, id, index, count, share] = frame.split('|');
      assert.deepEqual(
        [prefix, id, index, count],
        ['TAVU1', oracleId(payload), `${i}`, `${frames.length}`],
      );
      assert.equal(share.length, counts[i]);
    });
  }
  assert.deepEqual(
    toFrames(Uint8Array.of(0xfb, 0xff), 2).map((f) => f.split('|').slice(2).join('|')),
    ['0|2|-_', '1|2|8'],
  );
});

test('frames in any order, with repeats, complete as soon as every index is in', () => {
  fc.assert(
    fc.property(
      fc.uint8Array({ maxLength: 400 }),
      fc.integer({ min: 1, max: 64 }),
      fc.array(fc.nat(), { maxLength: 40 }),
      fc.array(fc.nat(), { minLength: 1, maxLength: 64 }),
      (payload, chunk, repeats, picks) => {
        const frames = toFrames(payload, chunk);
        // Every frame once, in a shuffled order, with some repeats thrown in.
        const order = frames.map((_, i) => i);
        for (let i = order.length - 1; i > 0; i--) {
          const j = picks[i % picks.length] % (i + 1);
          [order[i], order[j]] = [order[j], order[i]];
        }
        for (const r of repeats) order.splice(r % (order.length + 1), 0, order[r % order.length]);
        const assembler = new FrameAssembler();
        const seen = new Set();
        for (const i of order) {
          seen.add(i);
          const out = assembler.add(frames[i]);
          assert.equal(out.have, seen.size);
          assert.equal(out.total, frames.length);
          assert.equal(out.done, seen.size === frames.length);
          if (out.done) assert.deepEqual(out.payload, payload);
        }
      },
    ),
    fcOptions(),
  );
});

test('white space around a frame is ignored; a repeat replaces the earlier text', () => {
  const payload = seededBytes(600); // 800 characters: three frames
  const frames = toFrames(payload);
  const a = new FrameAssembler();
  assert.deepEqual(a.add(`  ${frames[1]}\r\n`), {
    id: oracleId(payload),
    total: 3,
    have: 1,
    done: false,
  });
  a.add(frames[0].replace(/\|[^|]*$/, '|AAAA')); // a damaged share, then its good repeat
  assert.throws(() => a.add(`\t${frames[2]}`), { message: CHECKSUM });
  const out = a.add(frames[0]);
  assert.deepEqual(Object.keys(out), ['id', 'total', 'have', 'done', 'payload']);
  assert.deepEqual(out.payload, payload);
});

test('malformed frames are refused and leave the held state untouched', () => {
  const frames = toFrames(seededBytes(500)); // two frames
  const [, id] = frames[0].split('|');
  const cases = [
    ['TAVU1|' + id + '|0|2|ab|cd', NOT_FRAME],
    ['TAVU2|' + id + '|0|2|ab', NOT_FRAME],
    ['tavu1|' + id + '|0|2|ab', NOT_FRAME],
    ['TAVU1|' + id + '|0|2', NOT_FRAME],
    ['', NOT_FRAME],
    ['TAVU1|0A1B2C3D|0|2|ab', DAMAGED],
    ['TAVU1|' + id.slice(0, 7) + 'E|0|2|ab', DAMAGED],
    ['TAVU1|' + id.slice(0, 7) + '|0|2|ab', DAMAGED],
    ['TAVU1|' + id + '|0|0|ab', DAMAGED],
    ['TAVU1|' + id + '|0|201|ab', DAMAGED],
    ['TAVU1|' + id + '|2|2|ab', DAMAGED],
    ['TAVU1|' + id + '|-1|2|ab', DAMAGED],
    ['TAVU1|' + id + '||2|ab', DAMAGED],
    ['TAVU1|' + id + '|0|1e1|ab', DAMAGED],
    ['TAVU1|' + id + '|0.5|2|ab', DAMAGED],
    ['TAVU1|' + id + '| 0|2|ab', DAMAGED],
    ['TAVU1|' + id + '|0x1|2|ab', DAMAGED],
  ];
  const a = new FrameAssembler();
  a.add(frames[1]);
  for (const [frame, message] of cases) {
    assert.throws(() => a.add(frame), { message }, JSON.stringify(frame));
  }
  assert.throws(() => a.add(null), { message: NOT_FRAME });
  assert.equal(a.id, id);
  assert.equal(a.total, 2);
  assert.deepEqual([...a.parts.keys()], [1]);
  assert.equal(a.add(frames[0]).done, true);
  // A count of 200 is still a header the assembler accepts.
  assert.equal(new FrameAssembler().add(`TAVU1|${id}|199|200|`).have, 1);
});

test('another transfer is refused until reset, also after completion', () => {
  const one = toFrames(seededBytes(10));
  const two = toFrames(seededBytes(10));
  const a = new FrameAssembler();
  assert.equal(a.add(one[0]).done, true);
  assert.throws(() => a.add(two[0]), { message: OTHER });
  const [, id, , , share] = one[0].split('|');
  assert.throws(() => a.add(`TAVU1|${id}|0|2|${share}`), { message: OTHER }); // same id, other count
  assert.equal(a.add(one[0]).done, true); // the same transfer completes again
  a.reset();
  assert.deepEqual([a.id, a.total, a.parts.size], ['', 0, 0]);
  assert.equal(a.add(two[0]).done, true);
});

test('an altered share fails the checksum and stays held; bad base64 fails to decode', () => {
  const payload = seededBytes(300);
  const frames = toFrames(payload, 100);
  const a = new FrameAssembler();
  frames.slice(0, -1).forEach((f) => a.add(f));
  const last = frames.at(-1);
  const altered = last.slice(0, -1) + (last.at(-1) === 'A' ? 'B' : 'A');
  assert.throws(() => a.add(altered), { message: CHECKSUM });
  assert.equal(a.parts.size, frames.length);
  assert.equal(a.parts.get(frames.length - 1), altered.split('|')[4]);
  assert.throws(() => a.add(last.slice(0, -1) + '='), {
    message: 'frame data is not valid base64',
  });
  assert.throws(() => a.add(last + 'A'), { message: 'frame data is not valid base64' });
  assert.deepEqual(a.add(last).payload, payload);
});

test("fuzz: random and mutated frames either answer or fail with the assembler's own errors", () => {
  const base = toFrames(seededBytes(500), 120);
  const mutated = fc
    .tuple(
      fc.constantFrom(...base),
      fc.nat(),
      fc.string({ maxLength: 3, unit: 'binary' }),
      fc.nat({ max: 3 }),
    )
    .map(([frame, at, insert, drop]) => {
      const cut = at % (frame.length + 1);
      return frame.slice(0, cut) + insert + frame.slice(cut + drop);
    });
  const anyFrame = fc.oneof(
    mutated,
    fc.string({ unit: 'binary' }),
    fc.constantFrom(...base),
    fc.array(fc.string({ maxLength: 12 }), { minLength: 5, maxLength: 5 }).map((f) => f.join('|')),
    fc.anything(),
  );
  fc.assert(
    fc.property(fc.array(anyFrame, { maxLength: 20 }), (inputs) => {
      const a = new FrameAssembler();
      for (const input of inputs) {
        try {
          const out = a.add(input);
          assert.equal(typeof out.done, 'boolean');
        } catch (err) {
          assert.ok(
            err instanceof Error && OWN_ERRORS.has(err.message),
            String(err?.message ?? err),
          );
        }
      }
    }),
    fcOptions({ numRuns: 500 }),
  );
});

test('a whole set of frames at once: the payload, the numbers of those missing, or two transfers', () => {
  const payload = seededBytes(1000);
  const [a, b, c, d] = toFrames(payload);
  const other = toFrames(seededBytes(1000));
  for (const [frames, want] of [
    [[d, ` ${b}\r`, a, b, c], { done: true, payload }],
    [[c, a], { done: false, total: 4, missing: [2, 4] }],
    [[a, other[1]], { mixed: true }],
  ]) {
    assert.deepEqual(assembleFrames(frames), want);
  }
  assert.throws(() => assembleFrames([a, 'TAVU1|zz|0|1|']), { message: DAMAGED });
  for (const none of [[], [a, null]])
    assert.throws(() => assembleFrames(none), { message: NOT_FRAME });
});

test('frames found in text whatever a terminal, a mail or a note did to the lines', () => {
  const frames = toFrames(seededBytes(1500), 200);
  // Broken at `width` columns after `mark(i)`, each piece after `indent`.
  const broken = (width, mark = () => '', indent = '') =>
    frames
      .flatMap((f, i) => {
        const line = `${mark(i)}${f}`;
        const pieces = [];
        for (let at = 0; at < line.length; at += width) pieces.push(line.slice(at, at + width));
        return pieces;
      })
      .map((piece) => `${indent}${piece}`)
      .join('\n');
  const layouts = [
    frames.join('\n'),
    frames.join(' '),
    broken(80),
    broken(120, (i) => `${i + 1}. `),
    broken(80, () => '', '    '),
    broken(100, (i) => `[${i + 1}/${frames.length}] `, '\t'),
    broken(80, (i) => `(${i + 1}) `).replaceAll('\n', '\r\n'),
    broken(72, () => '', '> '),
    // The header itself broken at the edge.
    frames.map((f) => `${f.slice(0, 9)}\n${f.slice(9)}`).join('\n\n'),
  ];
  for (const text of layouts) {
    assert.deepEqual(
      framesInText(text).map((f) => f.frame),
      frames,
      JSON.stringify(text.slice(0, 200)),
    );
  }
  // Each frame named by the line it starts on.
  assert.deepEqual(
    framesInText(broken(80)).map((f) => f.line),
    frames.map((_, i) => 1 + i * Math.ceil(frames[0].length / 80)),
  );
  // A blank line or other words end a frame: what follows is not glued to it.
  const [a, b] = frames;
  for (const text of [`${a}\n\nabc`, `${a}\nthe end`, `${a} see\nabc`, `${a}\n3.\n${b}`]) {
    assert.equal(framesInText(text)[0].frame, a, text);
  }
  // Only a list mark may stand against a frame.
  assert.deepEqual(framesInText(`x${a}\nTAVU2|${b}\ntavu1|x`), []);
  assert.deepEqual(framesInText(''), []);
  assert.throws(() => framesInText(null), { message: 'text must be a string' });
});

test('toFrames refuses a chunk that could never finish', () => {
  for (const chunk of [0, -1, 1.5, NaN]) {
    assert.throws(() => toFrames(new Uint8Array(3), chunk), RangeError);
  }
});
