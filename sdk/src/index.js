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
export {
  N,
  W,
  LEN1,
  LEN2,
  LEN,
  KEY_CHAIN_ID,
  pubSeedOf,
  deriveKey,
  digits,
  chain,
  publicKey,
  leafHashOf,
  leafHash,
  sign,
  leafFromSig,
} from './wots.js';
export {
  LEAVES,
  HEIGHT,
  PACKED_TREE_BYTES,
  buildLevels,
  buildTree,
  pathOf,
  rootFromPath,
  packTree,
  unpackTree,
  fingerprint,
} from './tree.js';
export {
  selectorOf,
  encodeCall,
  encAddress,
  encUint,
  encBytes32,
  encStaticAddrArray3,
  encAuth,
  dynamic,
  encBytes,
  encAddressArray,
  encCalls,
  erc20TransferData,
  erc20ApproveData,
} from './abi.js';
export {
  T,
  TYPE_STRINGS,
  ACTION_KINDS,
  domainSeparator,
  callsHash,
  payeesHash,
  payloadOf,
  actionDigest,
  checkCode,
  relayCalldata,
} from './actions.js';
export {
  toJson,
  fromJson,
  packRequest,
  packSigned,
  unpack,
  idOf,
  signRequest,
  verifySigned,
} from './request.js';
export { ETH, CHAIN_ID, NETWORKS, saltOf, predictAccount } from './address.js';
export {
  CARD_FORMAT,
  CARD_TYPE,
  CardError,
  makeCard,
  cardFileName,
  cardFileBytes,
  packCard,
  cardFrames,
  readCard,
} from './card.js';
export {
  FRAME_PREFIX,
  DEFAULT_CHUNK,
  MAX_FRAMES,
  toFrames,
  FrameAssembler,
  framesInText,
  assembleFrames,
} from './frames.js';
export { qrMatrix, qrSvg, qrTerminal } from './qr.js';
export { WORDLIST } from './wordlist.js';
export { newSeed, seedToWords, wordsToSeed } from './words.js';
export { PBKDF2_ITERATIONS, encryptSeed, decryptSeed } from './seedfile.js';
export { TOKENS, tokenByAddress, tokenBySymbol } from './tokens.js';
export { formatUnits, parseUnits } from './units.js';
export { describeAction } from './describe.js';
export { intrinsicGas, verifySteps, relayGas, mostRelayGas, relayAboveBlock } from './gas.js';
