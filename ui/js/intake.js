// Request intake: turns what the user brings (QR frames from the camera or pasted, JSON text, a file)
// into one request that passed the shape check. Every failure is a "BAD_REQUEST" refusal in a
// sentence of its own; the library's own error texts never reach the user unframed.
//
// Pasted text comes as the online computer printed it, or as a mail or a note made of it: Windows
// line ends, blank lines, list numbers before the frames ("1. TAVU1|...", "2)TAVU1|..."). A frame
// of another request is named by its line, so that the user can see which one to take out.

import { FrameAssembler, FRAME_PREFIX, fromJson, unpack } from './vendor/tavu-sdk.js';
import { unreadable, validateRequest } from './rules.js';

const NOTHING = 'Nothing to read. Paste the text from the online computer.';
const NOT_OURS = 'This is not a Quorvel request. It should start with TAVU1| or {.';
const NOT_JSON = 'This text is not valid JSON.';
const SIGNED = 'This is a signed file, not a request. It goes to the online computer.';
const NOT_PAYLOAD = 'This is not a request this app can read.';
const PASTE_ALL = 'Paste every line the online computer printed.';
// The assembler's words for a frame of a transfer other than the one it holds.
const OTHER_TRANSFER = 'this frame belongs to a different transfer; reset and scan again';
const FRAME_START = `${FRAME_PREFIX}|`;
// What may stand before a frame on its line: a list number or a bullet ("1.", "2)", "3:", "-").
const LIST_MARK = /^(?:\d+[.):]?|[-*\u2022])$/;

// An assembler message as a sentence: first letter raised, a full stop added.
const sentence = (message) => {
  const text = String(message ?? '');
  return `${text.charAt(0).toUpperCase()}${text.slice(1)}.`;
};

// The frame in one white-space-separated piece of pasted text, or null: the piece itself, or what
// follows a list mark written against it.
function frameIn(piece) {
  const at = piece.indexOf(FRAME_START);
  if (at < 0) return null;
  return at === 0 || LIST_MARK.test(piece.slice(0, at)) ? piece.slice(at) : null;
}

// Frame numbers (counted from 1) as words: runs of three or more as "4 to 9", joined with commas
// and a final "and".
function numbersText(numbers) {
  const parts = [];
  for (let i = 0; i < numbers.length;) {
    let j = i;
    while (j + 1 < numbers.length && numbers[j + 1] === numbers[j] + 1) j += 1;
    if (j - i >= 2) parts.push(`${numbers[i]} to ${numbers[j]}`);
    else for (let k = i; k <= j; k += 1) parts.push(String(numbers[k]));
    i = j + 1;
  }
  return parts.length > 1 ? `${parts.slice(0, -1).join(', ')} and ${parts.at(-1)}` : parts[0];
}

/**
 * The sentence naming the frames still missing from a transfer of `total` frames of which the
 * indexes `have` (counted from 0) arrived: "Frame 2 of 2 is missing. ...", "Frames 2 and 4 of 5
 * are missing. ...", "Frames 3 to 9 of 9 are missing. ..."; the empty text when none is.
 */
export function missingFramesText(have, total) {
  const missing = [];
  for (let i = 0; i < total; i += 1) if (!have.has(i)) missing.push(i + 1);
  if (missing.length === 0) return '';
  const which = numbersText(missing);
  const single = missing.length === 1;
  return `${single ? 'Frame' : 'Frames'} ${which} of ${total} ${single ? 'is' : 'are'} missing. ${PASTE_ALL}`;
}

function requestFromJson(text) {
  let value;
  try {
    value = fromJson(text);
  } catch {
    throw unreadable(NOT_JSON);
  }
  if (value !== null && typeof value === 'object' && Object.hasOwn(value, 'sig')) {
    throw unreadable(SIGNED);
  }
  return validateRequest(value);
}

function requestFromPayload(payload) {
  let unpacked;
  try {
    unpacked = unpack(payload);
  } catch {
    throw unreadable(NOT_PAYLOAD);
  }
  if (unpacked.kind === 'signed') throw unreadable(SIGNED);
  return validateRequest(unpacked.request);
}

/** One sign flow's intake: a frame assembler, its progress and the frame indexes received. */
export class Intake {
  constructor() {
    this.asm = new FrameAssembler();
    this.progress = { have: 0, total: 0, id: '' };
    this.have = new Set();
  }

  /** Forgets the transfer, the progress and the indexes. */
  reset() {
    this.asm.reset();
    this.progress = { have: 0, total: 0, id: '' };
    this.have = new Set();
  }

  /**
   * Reads pasted text: a request as JSON, or frames separated by white space, each perhaps after a
   * list number. Gives { request } (and `progress` when frames completed it) or { progress }. A
   * frame of another transfer is refused with the number of its line.
   */
  feedText(text) {
    const whole = String(text ?? '');
    const trimmed = whole.trim();
    if (trimmed === '') throw unreadable(NOTHING);
    if (trimmed.startsWith('{')) return { request: requestFromJson(trimmed) };
    let last = null;
    const lines = whole.split(/\r\n|\r|\n/);
    for (let n = 0; n < lines.length; n += 1) {
      for (const piece of lines[n].split(/\s+/)) {
        const frame = frameIn(piece);
        if (frame === null) continue;
        last = this.#add(frame, (message) =>
          message === OTHER_TRANSFER
            ? `Line ${n + 1} belongs to another request. Paste the frames of one request only.`
            : sentence(message),
        );
        if (last.request) return last;
      }
    }
    if (last === null) throw unreadable(NOT_OURS);
    return last;
  }

  /** Adds one frame: { progress }, or { request, progress } when it completed the transfer. */
  feedFrame(frame) {
    return this.#add(frame, sentence);
  }

  // Adds one frame; an assembler failure is refused with `say(its message)`.
  #add(frame, say) {
    let answer;
    try {
      answer = this.asm.add(frame);
    } catch (e) {
      throw unreadable(say(String(e?.message ?? e)));
    }
    this.have.add(Number(String(frame).trim().split('|')[2]));
    this.progress = { have: answer.have, total: answer.total, id: answer.id };
    if (!answer.done) return { progress: this.progress };
    return { request: requestFromPayload(answer.payload), progress: this.progress };
  }

  /** Reads a file: a packed payload when it starts with 0x01 or 0x02, otherwise text. */
  feedBytes(bytes) {
    const octets = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes ?? []);
    if (octets[0] === 0x01 || octets[0] === 0x02) return { request: requestFromPayload(octets) };
    return this.feedText(new TextDecoder().decode(octets));
  }
}
