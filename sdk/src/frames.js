// QR frames: a payload cut into numbered "TAVU1|id|index|count|text" frames for an animated QR
// sequence, and the assembler that collects them in any order and checks the whole by its id.

import { idOf } from './request.js';

/** The first field of every frame. */
export const FRAME_PREFIX = 'TAVU1';
/** The most payload characters in one frame. */
export const DEFAULT_CHUNK = 360;
/** The most frames one transfer may have. */
export const MAX_FRAMES = 200;

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
const DECODE = new Int16Array(128).fill(-1);
for (let i = 0; i < 64; i++) DECODE[ALPHABET.charCodeAt(i)] = i;

const ID = /^[0-9a-f]{8}$/;
const WHOLE = /^[0-9]+$/;
const FRAME_START = `${FRAME_PREFIX}|`;
// What may stand against a frame on its line: a list number or a bullet ("1.", "2)", "(3)",
// "[4/11]", "5:", "-").
const LIST_MARK = /^(?:[([]?\d+(?:\/\d+)?[.):\]]?|[-*\u2022])$/;
// A line that is one run of the characters a frame is made of: what a terminal or an editor left
// of a frame it broke at the edge of the window.
const FRAME_REST = /^[A-Za-z0-9_|-]+$/;
// Quoting marks of a mail reply, before each line.
const QUOTED = /^(?:>[ \t]*)+/;

// URL-safe base64 (RFC 4648, section 5) without padding.
function toBase64Url(bytes) {
  let out = '';
  let i = 0;
  for (; i + 2 < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out +=
      ALPHABET[n >> 18] + ALPHABET[(n >> 12) & 63] + ALPHABET[(n >> 6) & 63] + ALPHABET[n & 63];
  }
  const rest = bytes.length - i;
  if (rest === 1) {
    const n = bytes[i] << 16;
    out += ALPHABET[n >> 18] + ALPHABET[(n >> 12) & 63];
  } else if (rest === 2) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += ALPHABET[n >> 18] + ALPHABET[(n >> 12) & 63] + ALPHABET[(n >> 6) & 63];
  }
  return out;
}

// The inverse; a lone trailing character (a length of 1 modulo 4) or any character outside the
// alphabet is not base64. Spare low bits in the last character are ignored, as decoders do.
function fromBase64Url(text) {
  if (text.length % 4 === 1) throw new Error('frame data is not valid base64');
  const out = new Uint8Array(Math.floor((text.length * 3) / 4));
  let acc = 0;
  let bits = 0;
  let at = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    const v = code < 128 ? DECODE[code] : -1;
    if (v < 0) throw new Error('frame data is not valid base64');
    acc = ((acc << 6) | v) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[at++] = (acc >> bits) & 0xff;
    }
  }
  return out;
}

/**
 * Cuts a payload into frame texts.
 * @param {Uint8Array} payload the octets to send
 * @param {number} [chunk] payload characters per frame, DEFAULT_CHUNK unless chosen
 * @returns {string[]} "TAVU1|<id>|<index>|<count>|<text>" for each frame, at least one
 */
export function toFrames(payload, chunk = DEFAULT_CHUNK) {
  // A chunk below 1 would never finish cutting.
  if (!Number.isSafeInteger(chunk) || chunk < 1) {
    throw new RangeError('chunk must be a positive whole number');
  }
  const id = idOf(payload); // also refuses anything but octets
  const text = toBase64Url(payload);
  const count = Math.max(1, Math.ceil(text.length / chunk));
  const frames = [];
  for (let i = 0; i < count; i++) {
    frames.push([FRAME_PREFIX, id, i, count, text.slice(i * chunk, (i + 1) * chunk)].join('|'));
  }
  return frames;
}

// The frame in one white-space-separated piece of text, or null: the piece itself, or what follows
// a list mark written against it.
function frameIn(piece) {
  const at = piece.indexOf(FRAME_START);
  if (at < 0) return null;
  return at === 0 || LIST_MARK.test(piece.slice(0, at)) ? piece.slice(at) : null;
}

/**
 * Finds the frames in text as a person brings it: printed by a terminal, copied, mailed or
 * noted. Frames stand apart by white space, perhaps each after a list number or a bullet; a frame
 * that the terminal or an editor broke over several lines (at the window's edge, indented or not)
 * is joined again, as long as no blank line or other text stands between its pieces.
 * @param {string} text
 * @returns {{frame: string, line: number}[]} each frame text, whole, with the line (from 1) that
 *   it starts on, in the order of the text; none when it holds no frame
 * @throws TypeError "text must be a string"
 */
export function framesInText(text) {
  if (typeof text !== 'string') throw new TypeError('text must be a string');
  const found = [];
  // The frame the previous line ended with, which the next line may continue.
  let open = null;
  const lines = text.split(/\r\n|\r|\n/);
  for (let n = 0; n < lines.length; n += 1) {
    const pieces = lines[n].replace(QUOTED, '').trim().split(/\s+/).filter(Boolean);
    if (
      open &&
      pieces.length === 1 &&
      FRAME_REST.test(pieces[0]) &&
      !pieces[0].includes(FRAME_START)
    ) {
      open.frame += pieces[0];
      continue;
    }
    open = null;
    for (const piece of pieces) {
      const frame = frameIn(piece);
      open = frame === null ? null : { frame, line: n + 1 };
      if (open) found.push(open);
    }
  }
  return found;
}

/** Collects the frames of one transfer in any order, with repeats, until the payload is whole. */
export class FrameAssembler {
  constructor() {
    /** The transfer id held, empty until the first frame. */
    this.id = '';
    /** The frame count held, 0 until the first frame. */
    this.total = 0;
    /** Frame index -> that frame's payload text. */
    this.parts = new Map();
  }

  /**
   * Takes one scanned frame text.
   * @param {string} frame
   * @returns {{id: string, total: number, have: number, done: boolean, payload?: Uint8Array}}
   *   done with the payload once every index has arrived and the id checks out
   * @throws "not a Quorvel frame"; "damaged frame header"; "this frame belongs to a different
   *   transfer; reset and scan again"; "frames assembled but the checksum does not match; rescan";
   *   "frame data is not valid base64"
   */
  add(frame) {
    const fields = typeof frame === 'string' ? frame.trim().split('|') : [];
    if (fields.length !== 5 || fields[0] !== FRAME_PREFIX) throw new Error('not a Quorvel frame');
    const [, id, indexText, countText, text] = fields;
    // Only plain decimal digits: Number() would read "" as 0 and accept "1e1" or "0x1".
    const index = WHOLE.test(indexText) ? Number(indexText) : NaN;
    const count = WHOLE.test(countText) ? Number(countText) : NaN;
    if (!ID.test(id) || !(count >= 1 && count <= MAX_FRAMES) || !(index >= 0 && index < count)) {
      throw new Error('damaged frame header');
    }
    if (this.id !== '' && (id !== this.id || count !== this.total)) {
      throw new Error('this frame belongs to a different transfer; reset and scan again');
    }
    this.id = id;
    this.total = count;
    this.parts.set(index, text);
    if (this.parts.size < count) {
      return { id, total: count, have: this.parts.size, done: false };
    }
    let joined = '';
    for (let i = 0; i < count; i++) joined += this.parts.get(i);
    const payload = fromBase64Url(joined);
    if (idOf(payload) !== id) {
      throw new Error('frames assembled but the checksum does not match; rescan');
    }
    return { id, total: count, have: count, done: true, payload };
  }

  /** Forgets the transfer: no id, no count, no frames. */
  reset() {
    this.id = '';
    this.total = 0;
    this.parts = new Map();
  }
}

/**
 * Assembles the frames of one transfer given all at once, in any order, with repeats.
 * @param {string[]} frames
 * @returns {{mixed: true} | {done: true, payload: Uint8Array} |
 *   {done: false, total: number, missing: number[]}} mixed when the frames carry two transfer
 *   ids; otherwise the payload, or the frame numbers (from 1) that did not come
 * @throws "not a Quorvel frame" for anything but a list of texts, or for none; the assembler's
 *   errors for a damaged frame
 */
export function assembleFrames(frames) {
  if (!Array.isArray(frames) || frames.length === 0 || frames.some((f) => typeof f !== 'string')) {
    throw new Error('not a Quorvel frame');
  }
  // Two transfers are told apart by their ids before the assembler refuses the second one.
  const ids = new Set(frames.map((f) => f.trim().split('|')[1]).filter((id) => ID.test(id)));
  if (ids.size > 1) return { mixed: true };
  const asm = new FrameAssembler();
  let step;
  for (const frame of frames) step = asm.add(frame);
  if (step.done) return { done: true, payload: step.payload };
  const missing = [];
  for (let i = 0; i < asm.total; i++) if (!asm.parts.has(i)) missing.push(i + 1);
  return { done: false, total: asm.total, missing };
}
