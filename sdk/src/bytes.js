// Byte strings and their fixed encodings: hex text, the EVM's 256-bit big-endian word and its
// narrower cuts, the 32-octet address word, secure random octets and wiping.

const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, '0'));
const HEX_BODY = /^[0-9a-fA-F]*$/;
const MAX_U256 = (1n << 256n) - 1n;

/** Throws a TypeError naming `name` unless `value` is a Uint8Array. */
export function assertBytes(value, name = 'value') {
  if (!(value instanceof Uint8Array)) throw new TypeError(`${name} must be a byte array`);
  return value;
}

/** A value as text for an error message, whatever it is (symbols and bare objects included). */
export function textOf(value) {
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

/** Byte string -> "0x" and two lower-case hex digits per octet; never fails on bytes. */
export function toHex(bytes) {
  assertBytes(bytes, 'bytes');
  let out = '0x';
  for (let i = 0; i < bytes.length; i++) out += HEX[bytes[i]];
  return out;
}

/** Hex text ("0x" optional, either case, even length) -> bytes; throws "bad hex". */
export function fromHex(text) {
  if (typeof text !== 'string') throw new Error('bad hex');
  // Only a lower-case "0x" is a prefix: "0X12" is rejected on its "X".
  const body = text.startsWith('0x') ? text.slice(2) : text;
  if (body.length % 2 !== 0 || !HEX_BODY.test(body)) throw new Error('bad hex');
  const out = new Uint8Array(body.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(body.slice(2 * i, 2 * i + 2), 16);
  return out;
}

/** Joins any number of byte strings, in order, into a new one. */
export function concat(...parts) {
  let total = 0;
  for (let i = 0; i < parts.length; i++) total += assertBytes(parts[i], `part ${i}`).length;
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

const encoder = new TextEncoder();

/** Text -> its UTF-8 octets, no terminator. */
export function utf8(text) {
  if (typeof text !== 'string') throw new TypeError('text must be a string');
  return encoder.encode(text);
}

// Whole numbers only: a bigint, a safe integer, or decimal / "0x"-hex digits. Anything else is
// reported as out of range, the one failure text callers of the word encoders know.
function toBigInt(value) {
  if (typeof value === 'bigint') return value;
  if (typeof value === 'number' && Number.isSafeInteger(value)) return BigInt(value);
  if (typeof value === 'string' && (/^[0-9]+$/.test(value) || /^0x[0-9a-fA-F]+$/.test(value))) {
    return BigInt(value);
  }
  throw new Error('uint256 out of range');
}

/** Integer (bigint, number or its text) -> 32 octets big-endian; throws "uint256 out of range". */
export function u256(value) {
  let v = toBigInt(value);
  if (v < 0n || v > MAX_U256) throw new Error('uint256 out of range');
  const out = new Uint8Array(32);
  for (let i = 31; i >= 0 && v > 0n; i--) {
    out[i] = Number(v & 0xffn);
    v >>= 8n;
  }
  return out;
}

/** The last n (1-32) octets of u256(value); wider values are cut to their low n octets. */
export function uN(value, n) {
  if (!Number.isInteger(n) || n < 1 || n > 32) throw new RangeError('width must be 1 to 32');
  return u256(value).slice(32 - n);
}

/** Address hex text -> 12 zero octets and its 20 octets; throws "bad address <text>" or "bad hex". */
export function addr32(text) {
  const raw = fromHex(text);
  if (raw.length !== 20) throw new Error(`bad address ${text}`);
  const out = new Uint8Array(32);
  out.set(raw, 12);
  return out;
}

/** Hex text or bytes of exactly 32 octets -> those 32 octets (bytes are returned as given). */
export function b32(value) {
  const bytes = typeof value === 'string' ? fromHex(value) : value;
  if (!(bytes instanceof Uint8Array) || bytes.length !== 32) throw new Error('expected 32 bytes');
  return bytes;
}

/** n octets from the platform's cryptographically secure random source. */
export function randomBytes(n) {
  if (!Number.isSafeInteger(n) || n < 0) throw new RangeError('count must be a whole number');
  const out = new Uint8Array(n);
  // getRandomValues fills at most 65,536 octets per call.
  for (let at = 0; at < n; at += 65536) {
    globalThis.crypto.getRandomValues(out.subarray(at, Math.min(n, at + 65536)));
  }
  return out;
}

/** Overwrites every octet of every given buffer with zero, in place (null/undefined skipped). */
export function wipe(...buffers) {
  for (const b of buffers) {
    if (b == null) continue;
    if (ArrayBuffer.isView(b)) new Uint8Array(b.buffer, b.byteOffset, b.byteLength).fill(0);
    else if (b instanceof ArrayBuffer) new Uint8Array(b).fill(0);
    else throw new TypeError('wipe takes byte buffers');
  }
}

/** True when two byte strings hold the same octets. */
export function equalBytes(a, b) {
  assertBytes(a, 'a');
  assertBytes(b, 'b');
  if (a.length !== b.length) return false;
  let diff = 0;
  for (let i = 0; i < a.length; i++) diff |= a[i] ^ b[i];
  return diff === 0;
}
