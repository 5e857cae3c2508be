// Account cards: made, saved and carried as frames, read back the same from every carrier and from
// text pasted with numbering and Windows line ends; each kind of bad card refused by its code.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { getCreate2Address, keccak256, solidityPacked } from 'ethers';
import {
  cardFileBytes,
  cardFileName,
  cardFrames,
  CardError,
  makeCard,
  packCard,
  readCard,
} from '../src/card.js';
import { NETWORKS } from '../src/address.js';
import { packRequest, toJson, unpack } from '../src/request.js';
import { toFrames } from '../src/frames.js';
import { keccak } from '../src/hash.js';
import { toHex, utf8 } from '../src/bytes.js';
import { HOSTILE, accidentIn, shown } from './support/hostile.js';

const word = (label) => toHex(keccak(utf8(label)));
const [robinhood, fork] = NETWORKS;
const first = { root: word('root 0'), pubSeed: word('seed 0') };
const fields = {
  ...fork,
  account: 2,
  generation: 1,
  root: word('root 1'),
  pubSeed: word('seed 1'),
  firstRoot: first.root,
  firstPubSeed: first.pubSeed,
};
const card = makeCard(fields);
const text = (bytes) => new TextDecoder().decode(bytes);
const json = (change) => toJson({ ...JSON.parse(text(cardFileBytes(card))), ...change });

test('a card holds the account and its network, its address where the factory puts it', () => {
  // The address read a second way: ethers' CREATE2 over the minimal proxy's init code.
  const initCode = solidityPacked(
    ['bytes', 'address', 'bytes'],
    [
      '0x3d602d80600a3d3981f3363d3d373d3d3d363d73',
      fork.implementation,
      '0x5af43d82803e903d91602b57fd5bf3',
    ],
  );
  const salt = keccak256(solidityPacked(['bytes32', 'bytes32'], [first.root, first.pubSeed]));
  const address = getCreate2Address(fork.factory, salt, keccak256(initCode));
  assert.deepEqual(card, {
    format: 'tavu-account',
    version: 1,
    chainId: 4663,
    factory: fork.factory.toLowerCase(),
    implementation: fork.implementation.toLowerCase(),
    address,
    account: 2,
    generation: 1,
    root: fields.root,
    pubSeed: fields.pubSeed,
    firstRoot: first.root,
    firstPubSeed: first.pubSeed,
  });
  assert.equal(cardFileName(card), `tavu-account-${address.slice(2, 10).toLowerCase()}.json`);
  assert.match(text(cardFileBytes(card)), /^\{\n {2}"format": "tavu-account",\n[^]*\}\n$/);
});

test('every carrier reads back the same card', () => {
  const frames = cardFrames(card, 120);
  assert.ok(frames.length >= 3);
  const pasted = `\r\n1. ${frames[2]}\r\n\r\n2) ${frames[0]}\r\n  ${frames.slice(1).join('\r\n')}\r\n`;
  const upper = makeCard({ ...fields, root: fields.root.toUpperCase().replace('0X', '0x') });
  for (const [what, input] of [
    ['file octets', cardFileBytes(card)],
    ['file text', text(cardFileBytes(card))],
    ['payload', packCard(card)],
    ['frames as text', frames.join('\n')],
    ['frames pasted with numbers, blank lines and CR LF, out of order', pasted],
    ['frames in a file', utf8(pasted)],
    ['a card made from upper-case hex', cardFileBytes(upper)],
  ]) {
    assert.deepEqual(readCard(input), card, what);
  }
});

test('a network without a factory gives a card with no address, named by its root', () => {
  const none = makeCard({ ...fields, ...robinhood });
  assert.deepEqual([none.factory, none.implementation, none.address], ['', '', '']);
  assert.equal(cardFileName(none), `tavu-account-${first.root.slice(2, 10)}.json`);
  assert.deepEqual(readCard(cardFileBytes(none)), none);
});

test('a card payload is neither a request nor a signed result', () => {
  assert.throws(() => unpack(packCard(card)), /^Error: unknown payload type$/);
});

test('bad cards are refused with their code', () => {
  const frames = cardFrames(card, 120);
  assert.ok(frames.length > 4);
  const other = cardFrames(makeCard({ ...fields, account: 3 }), 120);
  const altered = frames[1].slice(0, -3) + (frames[1].endsWith('AAA') ? 'BBB' : 'AAA');
  const elsewhere = makeCard({
    ...fields,
    firstRoot: word('root 8'),
    firstPubSeed: word('seed 8'),
  });
  const request = { v: 1, chainId: 4663, account: card.address, root: first.root, action: null };
  const cases = [
    ['a request as JSON', toJson(request), 'NOT_A_CARD'],
    ['request frames', toFrames(packRequest(request)).join('\n'), 'NOT_A_CARD'],
    ['other text', 'hello', 'NOT_A_CARD'],
    ['octets that are not UTF-8', Uint8Array.of(0xff, 0xfe), 'NOT_A_CARD'],
    ['a card of version 2', json({ version: 2 }), 'CARD_VERSION', 'unknown account card version'],
    ['a cut file', text(cardFileBytes(card)).slice(0, 200), 'CARD_DAMAGED', /: not valid JSON$/],
    ['a short root', json({ root: '0x1234' }), 'CARD_DAMAGED', /: root must be 0x and 64/],
    ['a negative account', json({ account: -1 }), 'CARD_DAMAGED', /: account must be a whole/],
    ['a factory alone', json({ implementation: '' }), 'CARD_DAMAGED', /go together$/],
    [
      'generation 0 with two trees',
      json({ generation: 0 }),
      'CARD_DAMAGED',
      /generation 0 names two trees$/,
    ],
    ['an altered frame', [frames[0], altered, ...frames.slice(2)].join('\n'), 'CARD_DAMAGED'],
    [
      'frames of two cards',
      [...frames.slice(1), other[0]].join('\n'),
      'CARD_DAMAGED',
      /two transfers$/,
    ],
    [
      'the first tree of another seed',
      json({ firstRoot: word('root 9'), firstPubSeed: word('seed 9') }),
      'CARD_ADDRESS',
      'account card address does not follow from its root and public seed',
    ],
    ['another account address', json({ address: elsewhere.address }), 'CARD_ADDRESS'],
    [
      'frames missing',
      [frames[1], frames[3]].join(' '),
      'CARD_INCOMPLETE',
      `account card incomplete: missing frames 1, 3, ${[...frames.keys()]
        .slice(4)
        .map((i) => i + 1)
        .join(', ')} of ${frames.length}`,
    ],
  ];
  for (const [what, input, code, message] of cases) {
    assert.throws(
      () => readCard(input),
      (error) => {
        assert.ok(error instanceof CardError, what);
        assert.equal(error.code, code, what);
        if (typeof message === 'string') assert.equal(error.message, message, what);
        if (message instanceof RegExp) assert.match(error.message, message, what);
        return true;
      },
      what,
    );
  }
});

test('hostile arguments give a card, a refusal or the library own error', () => {
  const faults = [];
  const operations = {
    makeCard: (v) => makeCard(v),
    ...Object.fromEntries(
      Object.keys(fields).map((k) => [`makeCard ${k}`, (v) => makeCard({ ...fields, [k]: v })]),
    ),
    readCard,
    'readCard JSON': (v) => readCard(json({ generation: v })),
    cardFileName,
    cardFileBytes,
    cardFrames: (v) => cardFrames(card, v),
  };
  for (const [name, fn] of Object.entries(operations)) {
    for (const h of HOSTILE) {
      try {
        fn(h);
      } catch (e) {
        const accident = accidentIn(e);
        if (accident) faults.push(`${name}(${shown(h)}): ${accident}`);
      }
    }
  }
  assert.deepEqual(faults, []);
});
