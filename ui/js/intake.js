// Request intake: turns what the user brings (QR frames from the camera or pasted, JSON text, a file)
// into one request that passed the shape check. Every failure is a "BAD_REQUEST" refusal in a
// sentence of its own; the library's own error texts never reach the user unframed.
//
// Pasted text comes as the online computer printed it, or as a mail or a note made of it: Windows
// line ends, blank lines, list numbers before the frames ("1. TAVU1|...", "2)TAVU1|..."), frames
// that a terminal broke at its edge. A frame of another request, or one that lost or gained
// characters on the way, is named by its line, so that the user can see which one to mend.

import {
  CARD_FORMAT,
  CARD_TYPE,
  FrameAssembler,
  framesInText,
  fromJson,
  unpack,
} from './vendor/tavu-sdk.js';
import { unreadable, validateRequest } from './rules.js';
import { VAULT_MAGIC } from './vault.js';

const NOTHING = 'Nothing to read. Paste the text from the online computer.';
const NOT_OURS = 'This is not a Quorvel request. It should start with TAVU1| or {.';
const NOT_JSON = 'This text is not valid JSON.';
const SIGNED =
  'This is a signed result, not a request. It goes to the online computer: tavu relay sends it.';
const CARD =
  "This is an account card, not a request. It goes to the online computer: tavu deploy --card creates the account; the account's requests come from tavu nonce.";
const SEED_FILE =
  'This is a seed backup, not a request. It is never needed for signing: keep it safe, away from the online computer.';
const VAULT_FILE =
  "This is Quorvel's vault file, not a request. Leave it in its folder; requests come from tavu nonce on the online computer.";
// The first field of a seed backup, and the first octets of a vault file.
const SEED_FORMAT = 'quorvel-seed';
const NOT_PAYLOAD = 'This is not a request this app can read.';
const PASTE_ALL = 'Paste every line the online computer printed.';
const PASTE_AGAIN = 'Copy every line the online computer printed again and paste it here.';
// The assembler's words for a frame of a transfer other than the one it holds.
const OTHER_TRANSFER = 'this frame belongs to a different transfer; reset and scan again';

// An assembler message as a sentence: first letter raised, a full stop added.
const sentence = (message) => {
  const text = String(message ?? '');
  return `${text.charAt(0).toUpperCase()}${text.slice(1)}.`;
};

// Why pasted frames that came whole did not give the payload: the frame whose text is not as
// long as the others of the transfer (every frame but the last carries the same number of
// characters, the last no more), else a change that kept the lengths.
function brokenPasteText(found, total) {
  const parts = new Map();
  for (const { frame, line } of found) {
    const fields = frame.trim().split('|');
    parts.set(Number(fields[2]), { text: fields[4] ?? '', line });
  }
  const full = Math.max(...[...parts.values()].map((p) => p.text.length));
  const count = new Map();
  for (const [i, p] of parts)
    if (i < total - 1) count.set(p.text.length, (count.get(p.text.length) ?? 0) + 1);
  const chunk = [...count].sort((a, b) => b[1] - a[1])[0]?.[0] ?? full;
  for (let i = 0; i < total; i += 1) {
    if (!parts.has(i)) continue; // held from an earlier paste
    const { text, line } = parts.get(i);
    const wrong = i < total - 1 ? text.length !== chunk : text.length > chunk;
    if (wrong) {
      return `Frame ${i + 1} of ${total}, on line ${line}, is ${text.length < chunk ? 'shorter' : 'longer'} than it should be: part of it was lost or added in copying. ${PASTE_AGAIN}`;
    }
  }
  return `The frames are all there but do not fit together: a character was changed in copying. ${PASTE_AGAIN}`;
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
  if (value !== null && typeof value === 'object' && value.format === CARD_FORMAT) {
    throw unreadable(CARD);
  }
  if (value !== null && typeof value === 'object' && value.format === SEED_FORMAT) {
    throw unreadable(SEED_FILE);
  }
  return validateRequest(value);
}

function requestFromPayload(payload) {
  if (payload[0] === CARD_TYPE) throw unreadable(CARD);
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
   * list number, perhaps broken over lines. Gives { request } (and `progress` when frames
   * completed it) or { progress }. A frame of another transfer, or a damaged one, is refused with
   * the number of its line; frames that came whole but do not give the request are refused with
   * the frame that looks cut, and what to do.
   */
  feedText(text) {
    const whole = String(text ?? '');
    const trimmed = whole.trim();
    if (trimmed === '') throw unreadable(NOTHING);
    if (trimmed.startsWith('{')) return { request: requestFromJson(trimmed) };
    const found = framesInText(whole);
    if (found.length === 0) throw unreadable(NOT_OURS);
    let last = null;
    for (const [at, { frame, line }] of found.entries()) {
      last = this.#add(frame, (message) => {
        if (message === OTHER_TRANSFER) {
          return `Line ${line} belongs to another request. Paste the frames of one request only.`;
        }
        // Every frame came, so the text of one of them is what is wrong.
        if (this.asm.total > 0 && this.asm.parts.size === this.asm.total) {
          return brokenPasteText(found.slice(0, at + 1), this.asm.total);
        }
        return `Line ${line} is not a whole frame: its start was changed in copying. ${PASTE_AGAIN}`;
      });
      if (last.request) return last;
    }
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
    if (String.fromCharCode(...octets.subarray(0, VAULT_MAGIC.length)) === VAULT_MAGIC) {
      throw unreadable(VAULT_FILE);
    }
    if (octets[0] === 0x01 || octets[0] === 0x02) return { request: requestFromPayload(octets) };
    return this.feedText(new TextDecoder().decode(octets));
  }
}
