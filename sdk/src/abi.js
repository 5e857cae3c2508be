// Contract-ABI encoding of calls: selectors, head and tail sections, and the encoders for the
// argument types the account contract and ERC-20 tokens take.

import { addr32, assertBytes, b32, concat, fromHex, toHex, u256, utf8 } from './bytes.js';
import { keccak } from './hash.js';

const TAIL = Symbol('tail part');

/** A byte string given as hex text (requests, forms) or as octets (callers inside the page). */
export function bytesOf(value) {
  return typeof value === 'string' ? fromHex(value) : assertBytes(value, 'data');
}

/** A call { target, value, data } of a batch, checked to be an object. */
export function callOf(call) {
  if (call === null || typeof call !== 'object') throw new TypeError('a call must be an object');
  return call;
}

function listOf(value, name) {
  if (!Array.isArray(value)) throw new TypeError(`${name} must be a list`);
  return value;
}

/** The 4-octet selector of a function signature: the first four octets of its Keccak-256. */
export function selectorOf(signature) {
  return keccak(utf8(signature)).slice(0, 4);
}

/** A tail part: a dynamic value's complete encoding, placed after the head behind an offset word. */
export function dynamic(octets) {
  return { [TAIL]: assertBytes(octets, 'octets') };
}

/** "0x" and the hex of selector || head section || tail section; offsets count from after the selector. */
export function encodeCall(signature, parts) {
  listOf(parts, 'parts');
  const isTail = (p) => p !== null && typeof p === 'object' && TAIL in p;
  for (const p of parts) {
    if (!isTail(p)) assertBytes(p, 'head part');
  }
  let offset = parts.reduce((n, p) => n + (isTail(p) ? 32 : p.length), 0);
  const head = [];
  const tail = [];
  for (const p of parts) {
    if (isTail(p)) {
      head.push(u256(offset));
      tail.push(p[TAIL]);
      offset += p[TAIL].length;
    } else {
      head.push(p);
    }
  }
  return toHex(concat(selectorOf(signature), ...head, ...tail));
}

/** Head part of an address: its 32-octet word. */
export function encAddress(address) {
  return addr32(address);
}

/** Head part of an unsigned integer below 2^256. */
export function encUint(value) {
  return u256(value);
}

/** Head part of a 32-octet value (hex text or octets). */
export function encBytes32(value) {
  return Uint8Array.from(b32(value));
}

/** Head part of a fixed-size address array laid in place (the callers pass three). */
export function encStaticAddrArray3(addresses) {
  return concat(...listOf(addresses, 'addresses').map(addr32));
}

/** Head part of the authentication tuple: u256(leaf), 67 signature values, 10 path nodes; "bad auth shape" otherwise. */
export function encAuth(leaf, sig, path) {
  if (!Array.isArray(sig) || sig.length !== 67 || !Array.isArray(path) || path.length !== 10) {
    throw new Error('bad auth shape');
  }
  return concat(u256(leaf), ...sig.map(b32), ...path.map(b32));
}

/** Encoding of `bytes`: length word, the octets, zero octets up to a multiple of 32. */
export function encBytes(data) {
  const bytes = bytesOf(data);
  const padded = new Uint8Array(Math.ceil(bytes.length / 32) * 32);
  padded.set(bytes);
  return concat(u256(bytes.length), padded);
}

/** Encoding of `address[]`: count word, then each address word. */
export function encAddressArray(addresses) {
  listOf(addresses, 'addresses');
  return concat(u256(addresses.length), ...addresses.map(addr32));
}

/** Encoding of a `(address,uint256,bytes)[]` array of calls { target, value, data }. */
export function encCalls(calls) {
  listOf(calls, 'calls');
  const elements = calls
    .map(callOf)
    .map((c) => concat(addr32(c.target), u256(c.value), u256(96), encBytes(c.data)));
  const offsets = [];
  let offset = 32 * calls.length;
  for (const e of elements) {
    offsets.push(u256(offset));
    offset += e.length;
  }
  return concat(u256(calls.length), ...offsets, ...elements);
}

/** Calldata of an ERC-20 `transfer(address,uint256)`. */
export function erc20TransferData(to, amount) {
  return encodeCall('transfer(address,uint256)', [encAddress(to), encUint(amount)]);
}

/** Calldata of an ERC-20 `approve(address,uint256)`. */
export function erc20ApproveData(spender, amount) {
  return encodeCall('approve(address,uint256)', [encAddress(spender), encUint(amount)]);
}
