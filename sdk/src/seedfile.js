// Seed files ("quorvel-seed"): the seed sealed with AES-256-GCM under a key that PBKDF2-HMAC-SHA256
// derives from a password of the file's own. All cryptography runs on the platform's WebCrypto.

import { fromHex, randomBytes, toHex, utf8, wipe } from './bytes.js';

/** Default PBKDF2 iteration count of a seed file (the vault uses the same). */
export const PBKDF2_ITERATIONS = 600000;

const FORMAT = 'quorvel-seed';
const MIN_PASSWORD = 10;
const NOT_A_SEED_FILE = 'not a Quorvel seed file';
const WRONG_PASSWORD = 'wrong password or damaged file';

// The key exists only inside WebCrypto, cannot be exported, and serves one operation.
async function deriveAesKey(password, salt, iterations, usage) {
  const secret = utf8(password);
  try {
    const base = await crypto.subtle.importKey('raw', secret, 'PBKDF2', false, ['deriveKey']);
    return await crypto.subtle.deriveKey(
      { name: 'PBKDF2', hash: 'SHA-256', salt, iterations },
      base,
      { name: 'AES-GCM', length: 256 },
      false,
      [usage],
    );
  } finally {
    wipe(secret);
  }
}

/**
 * Seals a seed into a seed file object under a password.
 * @param {Uint8Array} seed the 32-octet seed (not changed)
 * @param {string} password at least 10 characters (UTF-16 code units)
 * @param {string} fingerprint stored unchanged; the export screen passes the seed's fingerprint
 * @param {number} [iterations] PBKDF2 iteration count, PBKDF2_ITERATIONS unless chosen
 * @returns {Promise<object>} { format, version, kdf, cipher, data, fingerprint }
 * @throws "use a password of at least 10 characters"; "seed must be 32 bytes"; "iterations must be
 *   a whole number from 1 to 4294967295"
 */
export async function encryptSeed(seed, password, fingerprint, iterations = PBKDF2_ITERATIONS) {
  if (typeof password !== 'string' || password.length < MIN_PASSWORD) {
    throw new Error('use a password of at least 10 characters');
  }
  if (!(seed instanceof Uint8Array) || seed.length !== 32) throw new Error('seed must be 32 bytes');
  if (!(Number.isSafeInteger(iterations) && iterations >= 1 && iterations <= 0xffffffff)) {
    throw new RangeError('iterations must be a whole number from 1 to 4294967295');
  }
  const salt = randomBytes(16);
  const iv = randomBytes(12);
  const key = await deriveAesKey(password, salt, iterations, 'encrypt');
  const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, seed));
  return {
    format: FORMAT,
    version: 1,
    kdf: { name: 'PBKDF2-SHA256', iterations, salt: toHex(salt) },
    cipher: { name: 'AES-256-GCM', iv: toHex(iv) },
    data: toHex(sealed),
    fingerprint,
  };
}

/**
 * Opens a seed file object with its password.
 * @param {object} file the parsed seed file
 * @param {string} password
 * @returns {Promise<Uint8Array>} the decrypted octets (the caller wipes them)
 * @throws "not a Quorvel seed file"; "wrong password or damaged file"; "bad hex" for a salt that is
 *   not hexadecimal
 */
export async function decryptSeed(file, password) {
  if (file === null || typeof file !== 'object' || file.format !== FORMAT || file.version !== 1) {
    throw new Error(NOT_A_SEED_FILE);
  }
  const kdf = file.kdf !== null && typeof file.kdf === 'object' ? file.kdf : {};
  const cipher = file.cipher !== null && typeof file.cipher === 'object' ? file.cipher : {};
  // A salt that is text but not hexadecimal says "bad hex"; any other damage to the key's inputs
  // (a missing salt, an iteration count WebCrypto refuses) cannot be told from a wrong password.
  const salt = typeof kdf.salt === 'string' ? fromHex(kdf.salt) : null;
  let key;
  try {
    if (salt === null || typeof password !== 'string') throw new Error(WRONG_PASSWORD);
    key = await deriveAesKey(password, salt, kdf.iterations, 'decrypt');
  } catch {
    throw new Error(WRONG_PASSWORD);
  }
  try {
    const iv = fromHex(cipher.iv);
    const data = fromHex(file.data);
    return new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, key, data));
  } catch {
    throw new Error(WRONG_PASSWORD);
  }
}
