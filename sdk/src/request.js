// Requests and signed results: their JSON text with "$big" integers, the packed payloads that QR
// frames and files carry, the payload id, signing a request with one leaf, and verifying a result
// from public values only.

import { assertBytes, b32, concat, toHex, utf8, wipe } from './bytes.js';
import { sha256 } from './hash.js';
import { actionDigest } from './actions.js';
import { deriveKey, leafFromSig, sign, LEN } from './wots.js';
import { HEIGHT, LEAVES, pathOf, rootFromPath } from './tree.js';

const REQUEST_TYPE = 0x01;
const SIGNED_TYPE = 0x02;
// 67 signature values and 10 path nodes of 32 octets follow the header of a signed payload.
const SIGNED_TRAILER = 32 * (LEN + HEIGHT);
const utf8Strict = new TextDecoder('utf-8', { fatal: true });

/** Compact JSON text, keys in object order, big integers as {"$big":"<decimal digits>"}. */
export function toJson(value) {
  return JSON.stringify(value, (_, v) => (typeof v === 'bigint' ? { $big: v.toString() } : v));
}

/** Reads JSON text, turning every object with a "$big" key back into a BigInt; throws SyntaxError. */
export function fromJson(text) {
  if (typeof text !== 'string') throw new SyntaxError('JSON text must be a string');
  try {
    return JSON.parse(text, (_, v) => {
      if (v === null || typeof v !== 'object' || !Object.hasOwn(v, '$big')) return v;
      if (typeof v.$big !== 'string' || !/^-?[0-9]+$/.test(v.$big)) {
        throw new SyntaxError('a $big value must be an integer numeral');
      }
      return BigInt(v.$big);
    });
  } catch (e) {
    if (e instanceof SyntaxError) throw e;
    // The reviver recurses: absurdly deep nesting ends here as a RangeError.
    throw new SyntaxError('JSON text is nested too deeply');
  }
}

/** Request payload: octet 0x01, then the UTF-8 of the request's JSON text. */
export function packRequest(request) {
  return concat(Uint8Array.of(REQUEST_TYPE), utf8(toJson(request)));
}

function signedOf(signed) {
  if (signed === null || typeof signed !== 'object') throw new TypeError('not a signed result');
  return signed;
}

function valuesOf(list, count, message) {
  if (!Array.isArray(list) || list.length !== count) throw new Error(message);
  return list.map((v) => b32(v));
}

/** Signed payload: 0x02, header length (4, big-endian), header JSON, 67 + 10 values of 32 octets. */
export function packSigned(signed) {
  signedOf(signed);
  const header = utf8(
    toJson({ v: signed.v, request: signed.request, leaf: signed.leaf, digest: signed.digest }),
  );
  const sig = valuesOf(signed.sig, LEN, 'signature must have 67 elements');
  const path = valuesOf(signed.path, HEIGHT, 'a path has 10 nodes');
  const lengthWord = new Uint8Array(4);
  new DataView(lengthWord.buffer).setUint32(0, header.length);
  return concat(Uint8Array.of(SIGNED_TYPE), lengthWord, header, ...sig, ...path);
}

function readText(bytes) {
  try {
    return utf8Strict.decode(bytes);
  } catch {
    throw new SyntaxError('payload text is not UTF-8');
  }
}

/** { kind: "request", request } or { kind: "signed", signed } from payload octets. */
export function unpack(payload) {
  assertBytes(payload, 'payload');
  if (payload.length > 0 && payload[0] === REQUEST_TYPE) {
    return { kind: 'request', request: fromJson(readText(payload.subarray(1))) };
  }
  if (payload.length > 0 && payload[0] === SIGNED_TYPE) {
    if (payload.length < 5) throw new Error('signed bundle has the wrong length');
    const j = new DataView(payload.buffer, payload.byteOffset + 1, 4).getUint32(0);
    if (5 + j + SIGNED_TRAILER !== payload.length) {
      throw new Error('signed bundle has the wrong length');
    }
    const header = fromJson(readText(payload.subarray(5, 5 + j)));
    if (header === null || typeof header !== 'object' || Array.isArray(header)) {
      throw new SyntaxError('signed bundle header is not an object');
    }
    const word = (k) => toHex(payload.subarray(5 + j + 32 * k, 5 + j + 32 * (k + 1)));
    const sig = Array.from({ length: LEN }, (_, i) => word(i));
    const path = Array.from({ length: HEIGHT }, (_, h) => word(LEN + h));
    return { kind: 'signed', signed: { ...header, sig, path } };
  }
  throw new Error('unknown payload type');
}

/** Payload id: the first 4 octets of SHA-256 of the payload as 8 lower-case hex digits. */
export function idOf(payload) {
  return toHex(sha256(payload).subarray(0, 4)).slice(2);
}

/**
 * Signs a request (with its action) with one leaf of the tree of `id` ({ account, generation }).
 * Burning the leaf first is the caller's duty. `onChain(i, digit)` follows each chain.
 */
export function signRequest(seed, id, tree, request, leaf, onChain) {
  if (String(tree?.root).toLowerCase() !== String(request?.root).toLowerCase()) {
    throw new Error("this seed's tree does not match the account root");
  }
  const digest = actionDigest(request, leaf);
  // Keys in use are always derived with the default chain id, whatever the request names.
  const key = deriveKey(seed, { account: id?.account, generation: id?.generation }, leaf);
  let sig;
  try {
    sig = sign(digest, key, onChain);
  } finally {
    wipe(...key.sk);
  }
  return { v: 1, request, leaf, digest: toHex(digest), sig, path: pathOf(tree, leaf) };
}

/** True when the signed result's digest, signature and path lead to its request's root. */
export function verifySigned(signed, pubSeed) {
  const { request, leaf } = signedOf(signed);
  // No leaf outside the tree can carry a valid signature; its bits above the path would be ignored.
  if (!Number.isInteger(leaf) || leaf < 0 || leaf >= LEAVES) return false;
  const digest = actionDigest(request, leaf);
  if (typeof signed.digest !== 'string' || toHex(digest) !== signed.digest.toLowerCase()) {
    return false;
  }
  const node = leafFromSig(digest, signed.sig, pubSeed, leaf);
  const root = rootFromPath(node, leaf, valuesOf(signed.path, HEIGHT, 'a path has 10 nodes'));
  return typeof request.root === 'string' && toHex(root) === request.root.toLowerCase();
}
