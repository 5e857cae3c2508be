// Recovery words: the BIP-39 mnemonic encoding of a 32-octet seed with the English list. The 24
// words carry the seed itself; BIP-39's passphrase stretching is not used.

import { randomBytes } from './bytes.js';
import { sha256 } from './hash.js';
import { WORDLIST } from './wordlist.js';

const INDEX = new Map(WORDLIST.map((word, i) => [word, i]));

/** A fresh 32-octet seed from the platform's secure random source. */
export function newSeed() {
  return randomBytes(32);
}

/**
 * Encodes a seed as its 24 recovery words.
 * @param {Uint8Array} seed 32 octets
 * @returns {string[]} 24 words of WORDLIST
 * @throws "seed must be 32 bytes"
 */
export function seedToWords(seed) {
  if (!(seed instanceof Uint8Array) || seed.length !== 32) throw new Error('seed must be 32 bytes');
  // 256 seed bits then the 8 checksum bits, read 11 at a time from the most significant end.
  const bits = new Uint8Array(33);
  bits.set(seed);
  bits[32] = sha256(seed)[0];
  const words = [];
  let acc = 0;
  let held = 0;
  for (const octet of bits) {
    acc = (acc << 8) | octet;
    held += 8;
    if (held >= 11) {
      held -= 11;
      words.push(WORDLIST[(acc >> held) & 0x7ff]);
      acc &= (1 << held) - 1;
    }
  }
  bits.fill(0);
  return words;
}

/**
 * Decodes 24 recovery words into the seed they carry.
 * @param {string|string[]} words one text (split at white space) or a list of words; any case
 * @returns {Uint8Array} the 32-octet seed
 * @throws "expected 24 words, got <n>"; "\"<word>\" is not in the word list";
 *   "checksum mismatch: a word is wrong or out of order"
 */
export function wordsToSeed(words) {
  // Anything but a text or a list counts as no words at all.
  const list =
    typeof words === 'string'
      ? words.trim().split(/\s+/)
      : typeof words?.[Symbol.iterator] === 'function'
        ? Array.from(words)
        : [];
  const lower = list.map((w) => String(w).toLowerCase());
  if (lower.length !== 24) throw new Error(`expected 24 words, got ${lower.length}`);
  const indexes = lower.map((word) => {
    const i = INDEX.get(word);
    if (i === undefined) throw new Error(`"${word}" is not in the word list`);
    return i;
  });
  const bits = new Uint8Array(33);
  let acc = 0;
  let held = 0;
  let at = 0;
  for (const i of indexes) {
    acc = (acc << 11) | i;
    held += 11;
    while (held >= 8) {
      held -= 8;
      bits[at++] = (acc >> held) & 0xff;
    }
    acc &= (1 << held) - 1;
  }
  const seed = bits.slice(0, 32);
  const checksum = bits[32];
  bits.fill(0);
  if (sha256(seed)[0] !== checksum) {
    seed.fill(0);
    throw new Error('checksum mismatch: a word is wrong or out of order');
  }
  return seed;
}
