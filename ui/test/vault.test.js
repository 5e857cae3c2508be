// Tests of the vault blob against Node's own PBKDF2 and AES-256-GCM as a second implementation, its
// header rules, and every cut, extension and flipped octet of a good blob; and the password hint.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { nodeOpen, nodeSeal } from './support/node-vault.js';
import {
  VAULT_MAGIC,
  MIN_PASSWORD,
  createVault,
  openVault,
  sealVault,
  passwordMatches,
  passwordStrength,
} from '../js/vault.js';

const PW = 'correct horse battery';
const DOC = {
  v: 1,
  seedHex: 'ab'.repeat(32),
  createdAt: 1700000000000,
  settings: { network: 'robinhood', factory: '', implementation: '' },
  accounts: [{ index: 0, name: 'Account 1', note: 'ünïcødé ✓' }],
};
const TEXTS = [
  'This is not a Quorvel vault file.',
  'The vault header is damaged.',
  'Wrong password, or the vault file is damaged.',
];

async function failureOf(promise) {
  try {
    await promise;
  } catch (e) {
    assert.ok(e instanceof Error);
    return e.message;
  }
  assert.fail('it opened');
}

test('a blob sealed here opens with Node crypto, and one sealed by Node opens here', async () => {
  const { session, blob } = await createVault(PW, DOC, 1000);
  assert.equal(Buffer.from(blob.subarray(0, 8)).toString('latin1'), VAULT_MAGIC);
  assert.equal(Buffer.from(blob).readUInt32BE(24), 1000);
  assert.deepEqual(blob.subarray(8, 24), session.salt);
  // Compact JSON, members in the document's order, UTF-8.
  assert.equal(nodeOpen(blob, PW), JSON.stringify(DOC));
  assert.equal(blob.length, 40 + Buffer.byteLength(JSON.stringify(DOC)) + 16);
  assert.equal(session.key.extractable, false);
  assert.deepEqual(session.key.usages.sort(), ['decrypt', 'encrypt']);

  const foreign = nodeSeal(PW, DOC, 1234);
  const opened = await openVault(foreign, PW);
  assert.deepEqual(opened.data, DOC);
  assert.equal(opened.session.iterations, 1234);
  // Resealing under the opened crypto keeps salt and count, and Node reads it back.
  const again = await sealVault(opened.session, { ...DOC, v: 1, extra: true });
  assert.deepEqual(again.subarray(0, 28), foreign.subarray(0, 28));
  assert.equal(nodeOpen(again, PW), JSON.stringify({ ...DOC, v: 1, extra: true }));
});

test('two seals of one document differ only from the vector on', async () => {
  const { session } = await createVault(PW, DOC, 1000);
  const a = await sealVault(session, DOC);
  const b = await sealVault(session, DOC);
  assert.deepEqual(a.subarray(0, 28), b.subarray(0, 28));
  assert.notDeepEqual(a.subarray(28, 40), b.subarray(28, 40));
  assert.notDeepEqual(a.subarray(40), b.subarray(40));
  assert.deepEqual((await openVault(b, PW)).data, DOC);
});

test('header rules of openVault', async () => {
  const header = (iterations, length) => {
    const b = new Uint8Array(length);
    b.set(Buffer.from(VAULT_MAGIC));
    Buffer.from(b.buffer).writeUInt32BE(iterations, 24);
    return b;
  };
  const good = nodeSeal(PW, DOC, 1000);
  const cases = [
    [undefined, TEXTS[0]],
    [[...good], TEXTS[0]],
    [good.buffer, TEXTS[0]],
    [Buffer.from(good).toString('base64'), TEXTS[0]],
    [header(1000, 40), TEXTS[0]],
    [Uint8Array.from([...Buffer.from('TAVUVLT2'), ...good.subarray(8)]), TEXTS[0]],
    [header(1000, 41), TEXTS[2]],
    [header(1000, 56), TEXTS[2]],
    [header(999, 100), TEXTS[1]],
    [header(10000001, 100), TEXTS[1]],
    [header(0, 100), TEXTS[1]],
    [good, TEXTS[2], 'wrong password'],
  ];
  for (const [blob, text, pw = 'not the password'] of cases) {
    assert.equal(await failureOf(openVault(blob, pw)), text);
  }
  assert.equal(await passwordMatches(good, PW), true);
  assert.equal(await passwordMatches(good, PW + ' '), false);
  assert.equal(await passwordMatches(undefined, PW), false);
  // A view into a larger buffer is read from its own offset.
  const padded = new Uint8Array(good.length + 7);
  padded.set(good, 7);
  assert.deepEqual((await openVault(padded.subarray(7), PW)).data, DOC);
});

test('the largest iteration count in bounds is accepted', async () => {
  // Ten million iterations are derived here (a few seconds) to show the bound is inclusive.
  const blob = new Uint8Array(60);
  blob.set(Buffer.from(VAULT_MAGIC));
  Buffer.from(blob.buffer).writeUInt32BE(10000000, 24);
  assert.equal(await failureOf(openVault(blob, PW)), TEXTS[2]);
});

test('every cut, extension and flipped octet fails with one of the three texts', async () => {
  const { blob } = await createVault(PW, { v: 1, x: 'y' }, 1000);
  const broken = [];
  for (let n = 0; n < blob.length; n += 1) broken.push(blob.slice(0, n));
  for (const extra of [[0], [0, 0, 0, 0], [...blob.subarray(40)]]) {
    broken.push(Uint8Array.from([...blob, ...extra]));
  }
  for (let i = 0; i < blob.length; i += 1) {
    for (const mask of [0x01, 0x80]) {
      const b = blob.slice();
      b[i] ^= mask;
      broken.push(b);
    }
  }
  for (const b of broken) {
    const text = await failureOf(openVault(b, PW));
    assert.ok(TEXTS.includes(text), `${b.length} octets: ${text}`);
  }
});

test('createVault asks for a password of at least ten characters', async () => {
  const want = `Use a password of at least ${MIN_PASSWORD} characters.`;
  assert.equal(want, 'Use a password of at least 10 characters.');
  for (const pw of ['', '123456789', undefined, 1234567890, ['0123456789']]) {
    assert.equal(await failureOf(createVault(pw, DOC, 1000)), want);
  }
  // Length counts UTF-16 code units: five emoji are ten.
  const emoji = '\u{1F600}'.repeat(5);
  const { blob } = await createVault(emoji, DOC, 1000);
  assert.equal(nodeOpen(blob, emoji), JSON.stringify(DOC));
});

test('passwordStrength', () => {
  const cases = [
    ['', 0],
    ['a', 0],
    ['abcdefghi', 0],
    ['abcdefghij', 1],
    ['abcdefghijklmnopqrs', 2],
    ['Abcdefghijklmnopqrs', 3],
    ['Abc1!efghijklm', 4],
    ['Ab1!', 2],
    ['x'.repeat(16), 1],
    ['XX', 0],
    ['Ab1!'.repeat(4), 4],
    ['PassWord-Long-And-Varied-123!', 1],
    ['1234567890abcdefXYZ!', 1],
    ['QWERTYuiop-Long-And-Varied-1!', 1],
    ['qwertyuio-Long-And-Varied-1!', 4],
    ['\u{1F600}'.repeat(8), 1],
  ];
  for (const [pw, score] of cases) assert.equal(passwordStrength(pw), score, pw);
});
