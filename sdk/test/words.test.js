// Recovery words against the published BIP-39 vectors, the word list as published (pinned by its
// SHA-256) and ethers' own BIP-39 code as a second implementation.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { seededBytes } from './support/seed.js';
import { readFileSync } from 'node:fs';
import { Mnemonic, wordlists } from 'ethers';
import { WORDLIST } from '../src/wordlist.js';
import { newSeed, seedToWords, wordsToSeed } from '../src/words.js';

const bip39 = JSON.parse(
  readFileSync(new URL('./fixtures/bip39-english-256.json', import.meta.url)),
);
const hex = (bytes) => Buffer.from(bytes).toString('hex');

test('the word list is the published BIP-39 English list', () => {
  // SHA-256 of english.txt as the BIP-39 repository publishes it (one word a line).
  const digest = createHash('sha256')
    .update(WORDLIST.join('\n') + '\n')
    .digest('hex');
  assert.equal(digest, '2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda');
  assert.equal(WORDLIST.length, 2048);
  WORDLIST.forEach((word, i) => assert.equal(word, wordlists.en.getWord(i), `word ${i}`));
  assert.equal(new Set(WORDLIST.map((w) => w.slice(0, 4))).size, 2048);
  assert.ok(Object.isFrozen(WORDLIST));
});

test('published 256-bit vectors: seed to words and back', () => {
  for (const [entropy, phrase] of bip39.vectors) {
    const seed = Buffer.from(entropy, 'hex');
    assert.equal(seedToWords(new Uint8Array(seed)).join(' '), phrase, entropy);
    assert.equal(hex(wordsToSeed(phrase)), entropy, entropy);
    assert.equal(hex(wordsToSeed(phrase.split(' '))), entropy, entropy);
  }
});

test('random seeds agree with ethers and round-trip', () => {
  for (let i = 0; i < 200; i++) {
    const seed = seededBytes(32);
    const words = seedToWords(seed);
    assert.equal(words.join(' '), Mnemonic.entropyToPhrase(seed));
    assert.deepEqual(wordsToSeed(words), seed);
  }
});

test('newSeed gives 32 fresh octets that encode', () => {
  const a = newSeed();
  const b = newSeed();
  assert.ok(a instanceof Uint8Array && a.length === 32);
  assert.notDeepEqual(a, b);
  assert.equal(seedToWords(a).length, 24);
});

test('typing noise: case, white space and line breaks do not matter', () => {
  const [entropy, phrase] = bip39.vectors[4];
  const messy =
    '  ' + phrase.toUpperCase().split(' ').join(' \n\t  ').replace('ABSENT', 'AbSeNt') + '\n';
  assert.equal(hex(wordsToSeed(messy)), entropy);
  assert.equal(hex(wordsToSeed(phrase.split(' ').map((w) => w.toUpperCase()))), entropy);
});

test('bad word lists fail with their messages', () => {
  const words = bip39.vectors[4][1].split(' ');
  const cases = [
    [words.slice(0, 23), 'expected 24 words, got 23'],
    [[...words, 'zoo'], 'expected 24 words, got 25'],
    ['', 'expected 24 words, got 1'],
    ['   ', 'expected 24 words, got 1'],
    // The first unknown word is named, lower-cased, before any checksum is looked at.
    [['Bitcoin', ...words.slice(1, 23), 'qwerty'], '"bitcoin" is not in the word list'],
    [[...words.slice(0, 5), 'abandonx', ...words.slice(6)], '"abandonx" is not in the word list'],
    [[...words.slice(0, 23), words[22]], 'checksum mismatch: a word is wrong or out of order'],
  ];
  for (const [input, message] of cases) assert.throws(() => wordsToSeed(input), { message });
});

test('a swapped pair or a replaced word fails the checksum (bar the odd 1 in 256)', () => {
  let caught = 0;
  let trials = 0;
  for (let i = 0; i < 64; i++) {
    const words = seedToWords(seededBytes(32));
    const swapped = [...words];
    [swapped[3], swapped[17]] = [swapped[17], swapped[3]];
    const replaced = [...words];
    replaced[9] = replaced[9] === 'zoo' ? 'abandon' : 'zoo';
    for (const bad of [swapped, replaced]) {
      if (bad.join() === words.join()) continue;
      trials++;
      try {
        wordsToSeed(bad);
      } catch (err) {
        assert.equal(err.message, 'checksum mismatch: a word is wrong or out of order');
        caught++;
      }
    }
  }
  // 128 trials, each missed with chance 1/256: fewer than 120 caught would mean a real fault.
  assert.ok(caught >= trials - 8, `${caught} of ${trials}`);
});

test('seedToWords refuses anything but 32 octets', () => {
  for (const seed of [new Uint8Array(31), new Uint8Array(33), 'ab'.repeat(32), null]) {
    assert.throws(() => seedToWords(seed), { message: 'seed must be 32 bytes' });
  }
});
