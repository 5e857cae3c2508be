// Keccak-256 (the EVM's keccak256: pad octet 0x01, not SHA3-256) and SHA-256 (FIPS 180-4), and the
// EIP-55 checksum casing of addresses, which is defined on top of Keccak-256.

import { keccak_256 } from '@noble/hashes/sha3.js';
import { sha256 as sha256Noble } from '@noble/hashes/sha2.js';
import { assertBytes, textOf, toHex, utf8 } from './bytes.js';

/** Keccak-256 of a byte string: 32 octets. */
export function keccak(bytes) {
  return keccak_256(assertBytes(bytes, 'bytes'));
}

/** SHA-256 of a byte string: 32 octets. */
export function sha256(bytes) {
  return sha256Noble(assertBytes(bytes, 'bytes'));
}

/** Address text (40 hex digits, "0x" optional, any case) -> "0x" + EIP-55 casing; throws "bad address <text>" otherwise. */
export function checksumAddress(text) {
  if (typeof text !== 'string') throw new Error(`bad address ${textOf(text)}`);
  const lower = text.toLowerCase();
  const digits = lower.startsWith('0x') ? lower.slice(2) : lower;
  if (!/^[0-9a-f]{40}$/.test(digits)) throw new Error(`bad address ${text}`);
  const hash = toHex(keccak(utf8(digits)));
  let out = '0x';
  for (let i = 0; i < 40; i++) {
    // hash starts with "0x", so digit i of the hash sits at i + 2.
    out += parseInt(hash[i + 2], 16) >= 8 ? digits[i].toUpperCase() : digits[i];
  }
  return out;
}
