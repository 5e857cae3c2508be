// Seed files checked against Node's own PBKDF2 and AES-256-GCM (OpenSSL), in both directions.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createCipheriv, createDecipheriv, pbkdf2Sync } from 'node:crypto';
import { seededBytes } from './support/seed.js';
import { encryptSeed, decryptSeed, PBKDF2_ITERATIONS } from '../src/seedfile.js';

const PASSWORD = 'correct horse ✓ battery';
const FAST = 1000; // iteration count for tests that are not about the count itself
const seed = seededBytes(32);
const raw = (text) => Buffer.from(text.slice(2), 'hex');

function nodeOpen(file, password) {
  const key = pbkdf2Sync(password, raw(file.kdf.salt), file.kdf.iterations, 32, 'sha256');
  const data = raw(file.data);
  const decipher = createDecipheriv('aes-256-gcm', key, raw(file.cipher.iv));
  decipher.setAuthTag(data.subarray(32));
  return Buffer.concat([decipher.update(data.subarray(0, 32)), decipher.final()]);
}

function nodeSeal(seedBytes, password, iterations) {
  const salt = Buffer.from(seededBytes(16));
  const iv = Buffer.from(seededBytes(12));
  const key = pbkdf2Sync(password, salt, iterations, 32, 'sha256');
  const cipher = createCipheriv('aes-256-gcm', key, iv);
  const data = Buffer.concat([cipher.update(seedBytes), cipher.final(), cipher.getAuthTag()]);
  const hex = (b) => '0x' + b.toString('hex');
  return {
    format: 'quorvel-seed',
    version: 1,
    kdf: { name: 'PBKDF2-SHA256', iterations, salt: hex(salt) },
    cipher: { name: 'AES-256-GCM', iv: hex(iv) },
    data: hex(data),
    fingerprint: 'ABCD0123',
  };
}

test('a seed file at the default count opens with OpenSSL, field order and forms exact', async () => {
  const file = await encryptSeed(seed, PASSWORD, '1A2B3C4D');
  assert.equal(PBKDF2_ITERATIONS, 600000);
  assert.deepEqual(Object.keys(file), [
    'format',
    'version',
    'kdf',
    'cipher',
    'data',
    'fingerprint',
  ]);
  assert.deepEqual(Object.keys(file.kdf), ['name', 'iterations', 'salt']);
  assert.deepEqual(Object.keys(file.cipher), ['name', 'iv']);
  assert.equal(file.format, 'quorvel-seed');
  assert.equal(file.version, 1);
  assert.equal(file.kdf.name, 'PBKDF2-SHA256');
  assert.equal(file.kdf.iterations, 600000);
  assert.match(file.kdf.salt, /^0x[0-9a-f]{32}$/);
  assert.equal(file.cipher.name, 'AES-256-GCM');
  assert.match(file.cipher.iv, /^0x[0-9a-f]{24}$/);
  assert.match(file.data, /^0x[0-9a-f]{96}$/);
  assert.equal(file.fingerprint, '1A2B3C4D');
  assert.deepEqual(new Uint8Array(nodeOpen(file, PASSWORD)), seed);
});

test('a seed file sealed by OpenSSL opens, and survives JSON', async () => {
  const file = JSON.parse(JSON.stringify(nodeSeal(Buffer.from(seed), PASSWORD, FAST), null, 2));
  assert.deepEqual(await decryptSeed(file, PASSWORD), seed);
});

test('round trip with a chosen count; two exports differ in salt, iv and data', async () => {
  const a = await encryptSeed(seed, PASSWORD, 'fp', FAST);
  const b = await encryptSeed(seed, PASSWORD, 'fp', FAST);
  assert.equal(a.kdf.iterations, FAST);
  assert.deepEqual(await decryptSeed(a, PASSWORD), seed);
  for (const pick of [(f) => f.kdf.salt, (f) => f.cipher.iv, (f) => f.data]) {
    assert.notEqual(pick(a), pick(b));
  }
});

test('password length is counted in UTF-16 units: 10 accepted, 9 refused', async () => {
  await assert.doesNotReject(encryptSeed(seed, '0123456789', '', FAST));
  await assert.doesNotReject(encryptSeed(seed, '😀😀😀😀😀', '', FAST)); // 5 characters, 10 units
  for (const password of ['012345678', '', undefined]) {
    await assert.rejects(encryptSeed(seed, password, '', FAST), {
      message: 'use a password of at least 10 characters',
    });
  }
});

test('not a seed file', async () => {
  const good = nodeSeal(Buffer.from(seed), PASSWORD, FAST);
  const bad = [
    null,
    undefined,
    'quorvel-seed',
    {},
    { ...good, version: 2 },
    { ...good, version: '1' },
    { ...good, format: 'Quorvel-Seed' },
  ];
  for (const file of bad) {
    await assert.rejects(decryptSeed(file, PASSWORD), { message: 'not a Quorvel seed file' });
  }
});

test('a wrong password or any damage gives one message; a non-hex salt is bad hex', async () => {
  const good = nodeSeal(Buffer.from(seed), PASSWORD, FAST);
  const flip = (text, at) =>
    text.slice(0, at) + (text[at] === '0' ? '1' : '0') + text.slice(at + 1);
  const damaged = [
    [good, 'another password'],
    [{ ...good, data: flip(good.data, 10) }, PASSWORD],
    [{ ...good, data: flip(good.data, good.data.length - 1) }, PASSWORD],
    [{ ...good, cipher: { ...good.cipher, iv: flip(good.cipher.iv, 5) } }, PASSWORD],
    [{ ...good, kdf: { ...good.kdf, salt: flip(good.kdf.salt, 33) } }, PASSWORD],
    [{ ...good, kdf: { ...good.kdf, iterations: FAST + 1 } }, PASSWORD],
    [{ ...good, kdf: { ...good.kdf, iterations: 0 } }, PASSWORD],
    [{ ...good, kdf: undefined }, PASSWORD],
    [{ ...good, cipher: { ...good.cipher, iv: '0xzz' } }, PASSWORD],
    [{ ...good, data: good.data + '0' }, PASSWORD],
    [{ ...good, data: '0x' }, PASSWORD],
  ];
  for (const [file, password] of damaged) {
    await assert.rejects(decryptSeed(file, password), {
      message: 'wrong password or damaged file',
    });
  }
  await assert.rejects(decryptSeed({ ...good, kdf: { ...good.kdf, salt: '0xnothex' } }, PASSWORD), {
    message: 'bad hex',
  });
});

test('encryptSeed refuses a seed that is not 32 octets', async () => {
  await assert.rejects(encryptSeed(new Uint8Array(31), PASSWORD, '', FAST), {
    message: 'seed must be 32 bytes',
  });
});
