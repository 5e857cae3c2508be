// tavu-sdk: the wallet formats library's public surface. Everything the page and the signer use
// from the library is exported here and nowhere else.

export {
  toHex,
  fromHex,
  concat,
  utf8,
  u256,
  uN,
  addr32,
  b32,
  randomBytes,
  wipe,
  equalBytes,
} from './bytes.js';
export { keccak, sha256, checksumAddress } from './hash.js';
