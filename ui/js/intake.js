// Request intake: turns what the user brings (QR frames from the camera or pasted, JSON text, a file)
// into one request that passed the shape check. Every failure is a "BAD_REQUEST" refusal in a
// sentence of its own; the library's own error texts never reach the user unframed.

import { FrameAssembler, FRAME_PREFIX, fromJson, unpack } from './vendor/tavu-sdk.js';
import { unreadable, validateRequest } from './rules.js';

const NOTHING = 'Nothing to read. Paste the text from the online computer.';
const NOT_OURS = 'This is not a Quorvel request. It should start with TAVU1| or {.';
const NOT_JSON = 'This text is not valid JSON.';
const SIGNED = 'This is a signed file, not a request. It goes to the online computer.';
const NOT_PAYLOAD = 'This is not a request this app can read.';

// An assembler message as a sentence: first letter raised, a full stop added.
const sentence = (message) => {
  const text = String(message ?? '');
  return `${text.charAt(0).toUpperCase()}${text.slice(1)}.`;
};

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
   * Reads pasted text: a request as JSON, or frames separated by white space. Gives { request } (and
   * `progress` when frames completed it) or { progress }.
   */
  feedText(text) {
    const trimmed = String(text ?? '').trim();
    if (trimmed === '') throw unreadable(NOTHING);
    if (trimmed.startsWith('{')) return { request: requestFromJson(trimmed) };
    let last = null;
    for (const piece of trimmed.split(/\s+/)) {
      if (!piece.startsWith(`${FRAME_PREFIX}|`)) continue;
      last = this.feedFrame(piece);
      if (last.request) return last;
    }
    if (last === null) throw unreadable(NOT_OURS);
    return last;
  }

  /** Adds one frame: { progress }, or { request, progress } when it completed the transfer. */
  feedFrame(frame) {
    let answer;
    try {
      answer = this.asm.add(frame);
    } catch (e) {
      throw unreadable(sentence(e?.message ?? e));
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
