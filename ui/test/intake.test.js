// Tests of the request intake: pasted frames, frames one by one, JSON text, files, and the refusals
// of everything that is not a readable request.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as sdk from '../../sdk/src/index.js';
import { pageModule } from './page-dir.js';

const { Intake, missingFramesText } = await pageModule('js/intake.js');
const { Refusal } = await pageModule('js/rules.js');

const REQUEST = {
  v: 1,
  chainId: 4663,
  account: '0x' + 'Ab'.repeat(20),
  root: '0x' + '11'.repeat(32),
  nonce: 4,
  nextLeaf: 9,
  deadline: 2000000000,
  action: {
    kind: 'execute',
    target: '0x' + '22'.repeat(20),
    value: 10n ** 18n,
    data: '0x' + 'ab'.repeat(120),
    gasLimit: 100000n,
  },
};
const SIGNED = {
  v: 1,
  request: REQUEST,
  leaf: 9,
  digest: '0x' + '33'.repeat(32),
  sig: Array(67).fill('0x' + '44'.repeat(32)),
  path: Array(10).fill('0x' + '55'.repeat(32)),
};
const FRAMES = sdk.toFrames(sdk.packRequest(REQUEST));
const SIGNED_FRAMES = sdk.toFrames(sdk.packSigned(SIGNED));
const TEXT = {
  nothing: 'Nothing to read. Paste the text from the online computer.',
  notOurs: 'This is not a Quorvel request. It should start with TAVU1| or {.',
  notJson: 'This text is not valid JSON.',
  signed:
    'This is a signed result, not a request. It goes to the online computer: tavu relay sends it.',
  card: "This is an account card, not a request. It goes to the online computer: tavu deploy --card creates the account; the account's requests come from tavu nonce.",
  notPayload: 'This is not a request this app can read.',
};

function refusal(fn) {
  try {
    fn();
  } catch (e) {
    assert.ok(e instanceof Refusal, String(e));
    assert.equal(e.code, 'BAD_REQUEST');
    return e.message;
  }
  assert.fail('accepted');
}

test('the fixture spans three frames', () => {
  assert.equal(FRAMES.length, 3);
  assert.ok(SIGNED_FRAMES.length > 1);
});

test('frames pasted on separate lines or on one line complete the request in one call', () => {
  for (const text of [
    FRAMES.join('\n'),
    `  ${FRAMES.join(' ')}\n`,
    [...FRAMES].reverse().join('\r\n'),
  ]) {
    const got = new Intake().feedText(text);
    assert.deepEqual(got.request, REQUEST);
    assert.deepEqual(got.progress, { have: 3, total: 3, id: FRAMES[0].split('|')[1] });
  }
  // Words around the frames are skipped; pieces after the completing frame are not read.
  const noisy = `scan these: ${FRAMES[0]} then ${FRAMES[1]} and ${FRAMES[2]} TAVU1|junk`;
  assert.deepEqual(new Intake().feedText(noisy).request, REQUEST);
});

test('pasted as printed, mailed or noted: Windows line ends, blank lines, list numbers', () => {
  const layouts = [
    FRAMES.join('\r\n') + '\r\n',
    `\n\n${FRAMES.join('\n\n\n')}\n\n`,
    FRAMES.map((f, i) => `${i + 1}. ${f}`).join('\r\n'),
    FRAMES.map((f, i) => `${i + 1}) ${f}`).join('\n'),
    FRAMES.map((f, i) => `${i + 1}.${f}`).join('\r\n\r\n'),
    FRAMES.map((f, i) => `  ${i + 1})${f}`).join('\n'),
    FRAMES.map((f) => `- ${f}`).join('\n'),
    FRAMES.map((f, i) => `Frame ${i + 1} of 3:\t${f}`).join('\r'),
  ];
  for (const text of layouts) {
    assert.deepEqual(new Intake().feedText(text).request, REQUEST, JSON.stringify(text));
  }
  // Only a list mark may stand against a frame; anything else is not read as one.
  assert.equal(
    refusal(() => new Intake().feedText(FRAMES.map((f) => `x${f}`).join('\n'))),
    TEXT.notOurs,
  );
});

test('frames of two requests pasted together: the refusal names the line of the stranger', () => {
  const other = sdk.toFrames(sdk.packRequest({ ...REQUEST, nonce: 5 }));
  const line = (text) =>
    `Line ${text} belongs to another request. Paste the frames of one request only.`;
  const cases = [
    [[FRAMES[0], FRAMES[1], other[0], FRAMES[2]].join('\n'), line(3)],
    [[FRAMES[0], '', '', other[1]].join('\r\n'), line(4)],
    [`1. ${FRAMES[0]}\r\n2. ${other[2]}`, line(2)],
  ];
  for (const [text, want] of cases)
    assert.equal(
      refusal(() => new Intake().feedText(text)),
      want,
    );
  // Frames held from an earlier paste decide which request the next paste must belong to.
  const intake = new Intake();
  intake.feedText(other[0]);
  assert.equal(
    refusal(() => intake.feedText(`\n${FRAMES[0]}`)),
    line(2),
  );
  // One by one, as the camera feeds them, the assembler's own sentence stands.
  const scan = new Intake();
  scan.feedFrame(FRAMES[0]);
  assert.equal(
    refusal(() => scan.feedFrame(other[0])),
    'This frame belongs to a different transfer; reset and scan again.',
  );
});

test('the frames still missing, named', () => {
  const cases = [
    [[0], 2, 'Frame 2 of 2 is missing.'],
    [[1], 2, 'Frame 1 of 2 is missing.'],
    [[0, 2], 4, 'Frames 2 and 4 of 4 are missing.'],
    [[0, 3], 6, 'Frames 2, 3, 5 and 6 of 6 are missing.'],
    [[0, 1, 7], 12, 'Frames 3 to 7 and 9 to 12 of 12 are missing.'],
    [[1, 3, 5], 7, 'Frames 1, 3, 5 and 7 of 7 are missing.'],
    [[], 200, 'Frames 1 to 200 of 200 are missing.'],
  ];
  for (const [have, total, want] of cases) {
    assert.equal(
      missingFramesText(new Set(have), total),
      `${want} Paste every line the online computer printed.`,
      `${have} of ${total}`,
    );
  }
  assert.equal(missingFramesText(new Set([0, 1]), 2), '');
  assert.equal(missingFramesText(new Set(), 0), '');
});

test('frames one by one report progress, repeats counted once', () => {
  const intake = new Intake();
  const id = FRAMES[0].split('|')[1];
  assert.deepEqual(intake.feedFrame(FRAMES[2]), { progress: { have: 1, total: 3, id } });
  assert.deepEqual(intake.feedText(FRAMES[2]), { progress: { have: 1, total: 3, id } });
  assert.deepEqual(intake.feedFrame(` ${FRAMES[0]} `), { progress: { have: 2, total: 3, id } });
  assert.deepEqual([...intake.have].sort(), [0, 2]);
  const done = intake.feedFrame(FRAMES[1]);
  assert.deepEqual(done.request, REQUEST);
  assert.deepEqual(done.progress, { have: 3, total: 3, id });
  intake.reset();
  assert.deepEqual(intake.progress, { have: 0, total: 0, id: '' });
  assert.equal(intake.have.size, 0);
  assert.deepEqual(intake.feedFrame(FRAMES[0]).progress.have, 1);
});

test('a frame of another transfer is refused in a sentence, and the transfer goes on', () => {
  const intake = new Intake();
  intake.feedFrame(FRAMES[0]);
  const other = sdk.toFrames(sdk.packRequest({ ...REQUEST, nonce: 5 }));
  assert.equal(
    refusal(() => intake.feedFrame(other[1])),
    'This frame belongs to a different transfer; reset and scan again.',
  );
  assert.equal(
    refusal(() => intake.feedFrame('TAVU1|zz|0|1|')),
    'Damaged frame header.',
  );
  assert.equal(intake.progress.have, 1);
  assert.deepEqual(intake.feedText(FRAMES.slice(1).join('\n')).request, REQUEST);
});

test('signed results are refused in all three forms', () => {
  assert.equal(
    refusal(() => new Intake().feedText(sdk.toJson(SIGNED))),
    TEXT.signed,
  );
  assert.equal(
    refusal(() => new Intake().feedBytes(sdk.packSigned(SIGNED))),
    TEXT.signed,
  );
  assert.equal(
    refusal(() => new Intake().feedText(SIGNED_FRAMES.join('\n'))),
    TEXT.signed,
  );
  assert.equal(
    refusal(() => new Intake().feedBytes(sdk.utf8(sdk.toJson(SIGNED)))),
    TEXT.signed,
  );
});

test('text that is not a request', () => {
  const cases = [
    ['', TEXT.nothing],
    [' \n\t ', TEXT.nothing],
    [undefined, TEXT.nothing],
    ['hello there', TEXT.notOurs],
    ['tavu1|abc', TEXT.notOurs],
    ['[1,2]', TEXT.notOurs],
    ['{"v":1,', TEXT.notJson],
    ['{"v":1,"x":{"$big":"1.5"}}', TEXT.notJson],
    [sdk.toJson({ ...REQUEST, v: 2 }), 'This is not a request this app can read: unknown version.'],
    [
      sdk.toJson({ ...REQUEST, action: { kind: 'mint' } }),
      'This is not a request this app can read: action.',
    ],
    [
      sdk.toJson({ ...REQUEST, nextLeaf: 1025 }),
      'This is not a request this app can read: next key.',
    ],
  ];
  for (const [text, want] of cases)
    assert.equal(
      refusal(() => new Intake().feedText(text)),
      want,
      text,
    );
});

test('files: packed payloads, frame lines and JSON', () => {
  const packed = sdk.packRequest(REQUEST);
  assert.deepEqual(new Intake().feedBytes(packed), { request: REQUEST });
  assert.deepEqual(new Intake().feedBytes(sdk.utf8(FRAMES.join('\n'))).request, REQUEST);
  assert.deepEqual(new Intake().feedBytes(sdk.utf8(sdk.toJson(REQUEST))), { request: REQUEST });
  const broken = Uint8Array.from([0x01, ...sdk.utf8('{"v":1,')]);
  const cases = [
    [broken, TEXT.notPayload],
    [packed.subarray(0, 1), TEXT.notPayload],
    [sdk.packSigned(SIGNED).subarray(0, 100), TEXT.notPayload],
    [
      Uint8Array.from([0x01, ...sdk.utf8(sdk.toJson({ ...REQUEST, nonce: -1 }))]),
      'This is not a request this app can read: nonce.',
    ],
    [
      Uint8Array.from([0x01, ...sdk.utf8('null')]),
      'This is not a request this app can read: it is empty.',
    ],
    [new Uint8Array(0), TEXT.nothing],
    [Uint8Array.from([0x03, 0x7b]), TEXT.notOurs],
  ];
  for (const [bytes, want] of cases)
    assert.equal(
      refusal(() => new Intake().feedBytes(bytes)),
      want,
    );
});

test('altered frame data fails the checksum as a sentence', () => {
  const intake = new Intake();
  const [head, body] = [FRAMES[1].split('|').slice(0, 4).join('|'), FRAMES[1].split('|')[4]];
  const flipped = `${head}|${body[0] === 'A' ? 'B' : 'A'}${body.slice(1)}`;
  intake.feedFrame(FRAMES[0]);
  intake.feedFrame(FRAMES[2]);
  const message = refusal(() => intake.feedFrame(flipped));
  assert.equal(message, 'Frames assembled but the checksum does not match; rescan.');
});

test('pasted frames that a terminal broke are read; one that lost characters is named', () => {
  // Lines as a terminal `width` columns wide shows them, each frame after `mark(i)`.
  const shown = (frames, width, mark = () => '') =>
    frames
      .flatMap((f, i) => {
        const line = `${mark(i)}${f}`;
        return Array.from({ length: Math.ceil(line.length / width) }, (_, k) =>
          line.slice(k * width, (k + 1) * width),
        );
      })
      .join('\n');
  for (const text of [shown(FRAMES, 80), shown(FRAMES, 120, (i) => `  ${i + 1}. `)]) {
    assert.deepEqual(new Intake().feedText(text).request, REQUEST, text);
  }
  const again = 'Copy every line the online computer printed again and paste it here.';
  const cut = [FRAMES[0], FRAMES[1].slice(0, -5), FRAMES[2]];
  const longer = [FRAMES[0], `${FRAMES[1]}abc`, FRAMES[2]];
  const changed = FRAMES.with(
    1,
    FRAMES[1].replace(/\|(.)([^|]*)$/, (_, c, rest) => `|${c === 'A' ? 'B' : 'A'}${rest}`),
  );
  const cases = [
    [
      cut.join('\n\n'),
      `Frame 2 of 3, on line 3, is shorter than it should be: part of it was lost or added in copying. ${again}`,
    ],
    [
      longer.join('\n'),
      `Frame 2 of 3, on line 2, is longer than it should be: part of it was lost or added in copying. ${again}`,
    ],
    [
      changed.join('\n'),
      `The frames are all there but do not fit together: a character was changed in copying. ${again}`,
    ],
    [
      FRAMES.with(2, FRAMES[2].replace('|2|3|', '|2|x|')).join('\n'),
      `Line 3 is not a whole frame: its start was changed in copying. ${again}`,
    ],
  ];
  for (const [text, want] of cases)
    assert.equal(
      refusal(() => new Intake().feedText(text)),
      want,
    );
});

test('a file the program made, brought to the Sign screen, is named, with where it goes', () => {
  const card = sdk.makeCard({
    ...sdk.NETWORKS[1],
    account: 0,
    generation: 0,
    root: REQUEST.root,
    pubSeed: '0x' + '66'.repeat(32),
    firstRoot: REQUEST.root,
    firstPubSeed: '0x' + '66'.repeat(32),
  });
  assert.equal(
    refusal(() => new Intake().feedBytes(sdk.cardFileBytes(card))),
    TEXT.card,
  );
  assert.equal(
    refusal(() => new Intake().feedText(sdk.cardFrames(card).join('\n'))),
    TEXT.card,
  );
  // The seed backup Settings exports, and the vault file itself.
  assert.equal(
    refusal(() =>
      new Intake().feedBytes(sdk.utf8(JSON.stringify({ format: 'quorvel-seed', version: 1 }))),
    ),
    'This is a seed backup, not a request. It is never needed for signing: keep it safe, away from the online computer.',
  );
  assert.equal(
    refusal(() => new Intake().feedBytes(sdk.utf8('TAVUVLT1\x00\x01'))),
    "This is Quorvel's vault file, not a request. Leave it in its folder; requests come from tavu nonce on the online computer.",
  );
});
