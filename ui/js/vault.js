// The vault blob: the seed, the trees and the ledger sealed with AES-256-GCM under a key derived
// from the user's password with PBKDF2-HMAC-SHA-256, through the web view's own cryptography.
//
//   offset  0  8  magic "TAVUVLT1" (also the additional authenticated data)
//   offset  8 16  salt, chosen once when the vault is created
//   offset 24  4  PBKDF2 iteration count, unsigned big-endian
//   offset 28 12  initialisation vector, new for every blob
//   offset 40 ..  ciphertext of the compact JSON document, then the 16-octet tag
//
// The key is derived once per create or unlock and kept, non-exportable, in the session; every save
// only draws a new vector. Opening fails with one of three sentences and never says more: whether a
// password was wrong or the file was altered is not told apart.

import { passwordStrength } from './password.js';

export { passwordStrength };

/** The eight octets every vault blob begins with, as text. */
export const VAULT_MAGIC = 'TAVUVLT1';
/** PBKDF2 iterations for new vaults. */
export const VAULT_ITERATIONS = 600000;
/** The least number of characters (UTF-16 code units) of a new vault's password. */
export const MIN_PASSWORD = 10;
/** Octets before the ciphertext. */
export const HEADER_BYTES = 40;
/** The least iteration count a blob may carry; fewer is a damaged header. */
export const MIN_ITERATIONS = 1000;
/** The greatest iteration count a blob may carry; more is a damaged header. */
export const MAX_ITERATIONS = 10000000;

const MAGIC = new TextEncoder().encode(VAULT_MAGIC);
const NOT_A_VAULT = 'This is not a Quorvel vault file.';
const DAMAGED_HEADER = 'The vault header is damaged.';
const WRONG_PASSWORD = 'Wrong password, or the vault file is damaged.';

const subtle = () => globalThis.crypto.subtle;

function random(n) {
  return globalThis.crypto.getRandomValues(new Uint8Array(n));
}

async function deriveKey(password, salt, iterations) {
  const pw = new TextEncoder().encode(password);
  try {
    const base = await subtle().importKey('raw', pw, 'PBKDF2', false, ['deriveKey']);
    return await subtle().deriveKey(
      { name: 'PBKDF2', hash: 'SHA-256', salt, iterations },
      base,
      { name: 'AES-GCM', length: 256 },
      false,
      ['encrypt', 'decrypt'],
    );
  } finally {
    pw.fill(0);
  }
}

/** A new blob of the document under the crypto object { key, salt, iterations }. */
export async function sealVault(crypto, doc) {
  const iv = random(12);
  const plain = new TextEncoder().encode(JSON.stringify(doc));
  let sealed;
  try {
    sealed = new Uint8Array(
      await subtle().encrypt(
        { name: 'AES-GCM', iv, additionalData: MAGIC, tagLength: 128 },
        crypto.key,
        plain,
      ),
    );
  } finally {
    plain.fill(0);
  }
  const blob = new Uint8Array(HEADER_BYTES + sealed.length);
  blob.set(MAGIC, 0);
  blob.set(crypto.salt, 8);
  new DataView(blob.buffer).setUint32(24, crypto.iterations);
  blob.set(iv, 28);
  blob.set(sealed, HEADER_BYTES);
  return blob;
}

/**
 * A new vault: { session, blob } with a fresh salt and key. Fails with "Use a password of at least
 * 10 characters." for a shorter password.
 */
export async function createVault(password, doc, iterations = VAULT_ITERATIONS) {
  if (typeof password !== 'string' || password.length < MIN_PASSWORD) {
    throw new Error(`Use a password of at least ${MIN_PASSWORD} characters.`);
  }
  const salt = random(16);
  const key = await deriveKey(password, salt, iterations);
  const session = { key, salt, iterations };
  return { session, blob: await sealVault(session, doc) };
}

// The salt, iteration count and vector of a blob, checked before any key is derived.
function headerOf(blob) {
  if (!(blob instanceof Uint8Array) || blob.length <= HEADER_BYTES) throw new Error(NOT_A_VAULT);
  for (let i = 0; i < MAGIC.length; i += 1) if (blob[i] !== MAGIC[i]) throw new Error(NOT_A_VAULT);
  const iterations = new DataView(blob.buffer, blob.byteOffset, blob.byteLength).getUint32(24);
  // A forged count must not make the page spin for minutes.
  if (iterations < MIN_ITERATIONS || iterations > MAX_ITERATIONS) throw new Error(DAMAGED_HEADER);
  return { salt: blob.slice(8, 24), iterations, iv: blob.slice(28, HEADER_BYTES) };
}

/**
 * The key of a blob for a password, as the crypto object { key, salt, iterations }. Fails with
 * "This is not a Quorvel vault file." or "The vault header is damaged." before deriving anything.
 */
export async function vaultKey(blob, password) {
  const { salt, iterations } = headerOf(blob);
  try {
    return { key: await deriveKey(String(password), salt, iterations), salt, iterations };
  } catch {
    throw new Error(WRONG_PASSWORD);
  }
}

/** True when the crypto object's salt and iteration count are the blob's, so its key may open it. */
export function keyFits(crypto, blob) {
  try {
    const { salt, iterations } = headerOf(blob);
    return iterations === crypto.iterations && salt.every((octet, i) => octet === crypto.salt[i]);
  } catch {
    return false;
  }
}

/**
 * The document of a blob under a crypto object from `vaultKey`. Fails with the header's sentences
 * or "Wrong password, or the vault file is damaged.".
 */
export async function openWithKey(blob, crypto) {
  const { iv } = headerOf(blob);
  let plain;
  try {
    plain = new Uint8Array(
      await subtle().decrypt(
        { name: 'AES-GCM', iv, additionalData: MAGIC, tagLength: 128 },
        crypto.key,
        blob.subarray(HEADER_BYTES),
      ),
    );
  } catch {
    throw new Error(WRONG_PASSWORD);
  }
  try {
    return JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(plain));
  } catch {
    // Only a blob sealed by something else can authenticate yet not hold a JSON document.
    throw new Error(WRONG_PASSWORD);
  } finally {
    plain.fill(0);
  }
}

/**
 * Opens a blob: { session, data }. Fails with "This is not a Quorvel vault file.", "The vault header
 * is damaged." or "Wrong password, or the vault file is damaged.".
 */
export async function openVault(blob, password) {
  const session = await vaultKey(blob, password);
  return { session, data: await openWithKey(blob, session) };
}

/** True when the password opens the blob; false on any error. */
export async function passwordMatches(blob, password) {
  try {
    await openVault(blob, password);
    return true;
  } catch {
    return false;
  }
}
