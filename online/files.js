// The files `tavu` reads and writes: an action to ask for, the request it makes, the signed result
// that comes back from the signer as a JSON file, a packed payload or QR frames as text, and the
// account card that the signer saves or shows.

import { readFileSync } from 'node:fs';
import { basename } from 'node:path';
import {
  ACTION_KINDS,
  CARD_FORMAT,
  CARD_TYPE,
  CardError,
  assembleFrames,
  FRAME_PREFIX,
  framesInText,
  fromJson,
  LEAVES,
  payloadOf,
  readCard,
  relayCalldata,
  unpack,
} from '../sdk/src/index.js';
import { refuse } from './errors.js';

const NOT_SIGNED =
  'is a request, not a signed result. Sign it in Quorvel first, then relay what it gives back';
const A_CARD = 'is an account card, not a signed result. It goes to tavu deploy --card';
// The integer fields of each kind of action; in JSON they may be numbers, decimal texts or
// {"$big": ...} objects, and the request always carries them as big integers.
const INTEGERS = {
  execute: ['value', 'gasLimit'],
  batch: ['gasLimit'],
  grant: ['dailyCap', 'endTime'],
};
const ZERO_WORD = `0x${'0'.repeat(64)}`;
const utf8Strict = new TextDecoder('utf-8', { fatal: true });

function readBytes(path) {
  try {
    return new Uint8Array(readFileSync(path));
  } catch (error) {
    throw refuse(
      `Cannot read ${path}: ${error.code === 'ENOENT' ? 'no such file' : error.message}.`,
    );
  }
}

function bigOf(value, field, bad) {
  if (typeof value === 'bigint') return value;
  if (Number.isSafeInteger(value) && value >= 0) return BigInt(value);
  if (typeof value === 'string' && /^[0-9]+$/.test(value)) return BigInt(value);
  throw bad(`${field} must be a whole number`);
}

/**
 * The action in a JSON file, with its integers as big integers. Fails with one sentence when the
 * file is not an action of one of the seven kinds with well-formed fields.
 */
export function readAction(path) {
  const bad = (reason) => refuse(`The action in ${path} is not valid: ${reason}.`);
  const bytes = readBytes(path);
  let action;
  try {
    action = fromJson(utf8Strict.decode(bytes));
  } catch {
    throw refuse(`The action in ${path} is not valid JSON.`);
  }
  if (action === null || typeof action !== 'object' || Array.isArray(action)) {
    throw bad('it is not an object');
  }
  if (!ACTION_KINDS.includes(action.kind)) {
    throw bad(`kind must be one of ${ACTION_KINDS.join(', ')}`);
  }
  const normal = { ...action };
  for (const field of INTEGERS[action.kind] ?? []) normal[field] = bigOf(action[field], field, bad);
  if (action.kind === 'batch') {
    if (!Array.isArray(action.calls)) throw bad('calls must be a list');
    normal.calls = action.calls.map((c, i) => ({
      ...c,
      value: bigOf(c?.value, `calls[${i}].value`, bad),
    }));
  }
  const data = action.kind === 'execute' ? [action.data] : (normal.calls ?? []).map((c) => c.data);
  if (data.some((d) => typeof d !== 'string')) throw bad('call data must be hexadecimal text');
  if (action.kind === 'guardians' && action.guardians?.length !== 3) {
    throw bad('guardians must list three addresses');
  }
  // The encoders check every address, word and hex text as the account contract will read them.
  try {
    payloadOf(normal);
    relayCalldata({
      request: { deadline: 1, action: normal },
      leaf: 0,
      sig: Array(67).fill(ZERO_WORD),
      path: Array(10).fill(ZERO_WORD),
    });
  } catch (error) {
    throw bad(error.message);
  }
  return normal;
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isWhole = (v) => Number.isSafeInteger(v) && v >= 0;
const isHex = (v, digits) =>
  typeof v === 'string' && new RegExp(`^0x[0-9a-fA-F]{${digits}}$`).test(v);

// The shape a signed result must have before anything of it is encoded or sent.
function signedShape(value) {
  const r = value.request;
  return (
    value.v === 1 &&
    isObject(r) &&
    isWhole(r.chainId) &&
    isHex(r.account, 40) &&
    isHex(r.root, 64) &&
    isWhole(r.nonce) &&
    isWhole(r.deadline) &&
    isObject(r.action) &&
    ACTION_KINDS.includes(r.action.kind) &&
    isWhole(value.leaf) &&
    value.leaf < LEAVES &&
    isHex(value.digest, 64) &&
    Array.isArray(value.sig) &&
    value.sig.length === 67 &&
    value.sig.every((s) => isHex(s, 64)) &&
    Array.isArray(value.path) &&
    value.path.length === 10 &&
    value.path.every((p) => isHex(p, 64))
  );
}

function checkedSigned(value, name, subject) {
  if (isObject(value) && value.format === CARD_FORMAT) throw refuse(`${subject} ${A_CARD}.`);
  if (isObject(value) && !('sig' in value) && ('action' in value || 'account' in value)) {
    throw refuse(`${subject} ${NOT_SIGNED}.`);
  }
  if (!isObject(value) || !signedShape(value)) {
    throw refuse(`${subject} is not a signed result that Quorvel made.`);
  }
  try {
    relayCalldata(value);
  } catch (error) {
    throw refuse(`The signed result in ${name} is damaged: ${error.message}.`);
  }
  return value;
}

function fromPayload(payload, name, subject) {
  if (payload[0] === CARD_TYPE) throw refuse(`${subject} ${A_CARD}.`);
  let unpacked;
  try {
    unpacked = unpack(payload);
  } catch (error) {
    throw refuse(`The result in ${name} is damaged: ${error.message}.`);
  }
  if (unpacked.kind === 'request') throw refuse(`${subject} ${NOT_SIGNED}.`);
  return checkedSigned(unpacked.signed, name, subject);
}

function fromFrames(frames, name, subject) {
  let set;
  try {
    set = assembleFrames(frames);
  } catch (error) {
    throw refuse(`The frames in ${name} are damaged: ${error.message}.`);
  }
  // A file that holds the frames of two transfers cannot say which result it means, even when
  // one of them is whole.
  if (set.mixed) {
    throw refuse(`${subject} mixes the frames of two transfers; keep the frames of one result.`);
  }
  if (!set.done) {
    const have = set.total - set.missing.length;
    throw refuse(`${subject} holds ${have} of the ${set.total} frames of its transfer.`);
  }
  return fromPayload(set.payload, name, subject);
}

/**
 * What a command-line argument brings: the frames of a QR sequence written in it as text, or
 * else the file it names. Every command that reads frames or a file reads its argument here, so
 * that each takes both the same way. Gives { input } (the text, or the file's octets), `where`
 * (how a message names it within a sentence) and `subject` (at a sentence's start).
 */
export function readArg(arg) {
  if (arg.includes(`${FRAME_PREFIX}|`)) {
    return { input: arg, where: 'the text given', subject: 'The text given' };
  }
  const name = basename(arg);
  return { input: readBytes(arg), where: name, subject: name };
}

/**
 * The signed result that `arg` brings (see readArg): the JSON file the signer saves, a packed
 * payload, or the frames of its QR sequence as text, however a terminal broke or numbered their
 * lines. Fails with one sentence otherwise.
 */
export function readSigned(arg) {
  const { input, where: name, subject } = readArg(arg);
  const bytes = typeof input === 'string' ? null : input;
  if (bytes?.length === 0) throw refuse(`${subject} is empty.`);
  if (bytes && (bytes[0] === 0x01 || bytes[0] === 0x02)) return fromPayload(bytes, name, subject);
  let text;
  try {
    text = (bytes ? utf8Strict.decode(bytes) : input).trim();
  } catch {
    throw refuse(`${subject} holds neither a signed result nor Quorvel frames.`);
  }
  if (text.startsWith('{')) {
    let value;
    try {
      value = fromJson(text);
    } catch {
      throw refuse(`${subject} is not valid JSON.`);
    }
    return checkedSigned(value, name, subject);
  }
  const frames = framesInText(text).map((f) => f.frame);
  if (frames.length === 0) {
    throw refuse(`${subject} holds neither a signed result nor Quorvel frames.`);
  }
  return fromFrames(frames, name, subject);
}

const SAVE_AGAIN = "Save it again on Quorvel's Accounts screen (Account card).";

// What each refusal of the card reader means to the person holding the card.
const CARD_REFUSALS = {
  NOT_A_CARD: (where) =>
    `There is no account card in ${where}. Save one on Quorvel's Accounts screen (Account card).`,
  CARD_VERSION: (where) =>
    `The account card in ${where} is of a newer kind than this tavu reads. Install the tavu of your Quorvel's release.`,
  CARD_DAMAGED: (where, e) =>
    `The account card in ${where} is damaged (${e.detail}). ${SAVE_AGAIN}`,
  CARD_INCOMPLETE: (where, e) => {
    const which =
      e.missing.length === 1
        ? `frame ${e.missing[0]} of ${e.total} is missing`
        : `frames ${e.missing.join(', ')} of ${e.total} are missing`;
    return `The account card in ${where} is not whole: ${which}. Give every frame of the card.`;
  },
  CARD_ADDRESS: (where) =>
    `The account card in ${where} is from another seed or account: its address does not follow from its tree root and public seed. ${SAVE_AGAIN}`,
};

// What an input that is not an account card holds when it is another file of the round trip: the
// signed result of tavu relay, or a request for the signer; null for anything else.
function otherFileKind(input) {
  let payload = typeof input === 'string' ? null : input;
  if (payload && payload[0] !== 0x01 && payload[0] !== 0x02) {
    let text;
    try {
      text = utf8Strict.decode(payload);
    } catch {
      return null;
    }
    return otherFileKind(text);
  }
  if (typeof input === 'string') {
    const text = input.trim();
    if (text.startsWith('{')) {
      let value;
      try {
        value = fromJson(text);
      } catch {
        return null;
      }
      if (!isObject(value)) return null;
      if ('sig' in value) return 'signed';
      return 'action' in value && 'nonce' in value ? 'request' : null;
    }
    try {
      const set = assembleFrames(framesInText(text).map((f) => f.frame));
      if (!set.done) return null;
      payload = set.payload;
    } catch {
      return null;
    }
  }
  return { 1: 'request', 2: 'signed' }[payload?.[0]] ?? null;
}

// The sentence for an input given as a card that is another file of the round trip.
const OTHER_FILE = {
  signed: (subject) => `${subject} is a signed result, not an account card. It goes to tavu relay.`,
  request: (subject) =>
    `${subject} is a request, not an account card. It goes to Quorvel's Sign screen.`,
};

/**
 * The account card that `arg` brings (see readArg): the frames of its QR code as text, or the
 * file it saved. Gives { card, where } (how messages name it); fails with one sentence
 * that says what is wrong with the card.
 */
export function readCardArg(arg) {
  const { input, where, subject } = readArg(arg);
  try {
    return { card: readCard(input), where };
  } catch (error) {
    if (!(error instanceof CardError)) throw error;
    const other = error.code === 'NOT_A_CARD' ? otherFileKind(input) : null;
    if (other) throw refuse(OTHER_FILE[other](subject));
    const sentence = CARD_REFUSALS[error.code]?.(where, error);
    if (!sentence) throw error;
    throw refuse(sentence);
  }
}
