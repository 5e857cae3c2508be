// The vault blob written and read with Node's crypto module (OpenSSL's PBKDF2 and AES-256-GCM),
// from the byte layout alone: the second implementation the page's vault is checked against.

import nodeCrypto from 'node:crypto';
import assert from 'node:assert/strict';

/** A blob of the document under the password, sealed by Node. */
export function nodeSeal(password, doc, iterations, salt = nodeCrypto.randomBytes(16)) {
  const key = nodeCrypto.pbkdf2Sync(Buffer.from(password, 'utf8'), salt, iterations, 32, 'sha256');
  const iv = nodeCrypto.randomBytes(12);
  const cipher = nodeCrypto.createCipheriv('aes-256-gcm', key, iv);
  cipher.setAAD(Buffer.from('TAVUVLT1'));
  const body = Buffer.concat([cipher.update(JSON.stringify(doc), 'utf8'), cipher.final()]);
  const count = Buffer.alloc(4);
  count.writeUInt32BE(iterations);
  return new Uint8Array(
    Buffer.concat([Buffer.from('TAVUVLT1'), salt, count, iv, body, cipher.getAuthTag()]),
  );
}

/**
 * The plaintext of a blob, opened by Node; throws when it does not authenticate. With `keys` (a
 * Map), derived keys are kept by salt, for tests that open the same file many times.
 */
export function nodeOpen(blob, password, keys) {
  const b = Buffer.from(blob);
  assert.equal(b.subarray(0, 8).toString('latin1'), 'TAVUVLT1');
  const salt = b.subarray(8, 24).toString('hex');
  const key =
    keys?.get(salt) ??
    nodeCrypto.pbkdf2Sync(password, b.subarray(8, 24), b.readUInt32BE(24), 32, 'sha256');
  keys?.set(salt, key);
  const decipher = nodeCrypto.createDecipheriv('aes-256-gcm', key, b.subarray(28, 40));
  decipher.setAAD(b.subarray(0, 8));
  decipher.setAuthTag(b.subarray(b.length - 16));
  const plain = Buffer.concat([decipher.update(b.subarray(40, b.length - 16)), decipher.final()]);
  return plain.toString('utf8');
}
