/**
 * The account card: what the online computer needs to know of one account, carried from the signer
 * as a file or an animated QR code so that nobody copies tree roots by hand. It holds nothing
 * secret: every value in it is public on the chain once the account exists.
 *
 * The card (JSON object, members in this order):
 *
 *   format          "tavu-account"
 *   version         1
 *   chainId         the network's chain id (integer above 0)
 *   factory         the network's account factory, "0x" and 40 lower-case hexadecimal digits, or
 *                   "" for a network that has no factory yet
 *   implementation  the account implementation the factory clones; "" exactly when factory is ""
 *   address         the account's address in EIP-55 form: the address the factory gives the first
 *                   tree (predictAccount of factory, implementation, firstRoot, firstPubSeed);
 *                   "" exactly when factory is ""
 *   account         the account index (whole number below 2^32)
 *   generation      the account's current tree generation (whole number below 2^32)
 *   root, pubSeed   the current generation's tree root and public seed, "0x" and 64 lower-case
 *                   hexadecimal digits each
 *   firstRoot,      the generation-0 tree's root and public seed, from which the address follows;
 *   firstPubSeed    equal to root and pubSeed while generation is 0
 *
 * Its two carriers:
 *
 * - File: "tavu-account-<8 digits>.json", the 8 lower-case hexadecimal digits after "0x" of the
 *   address (of firstRoot when there is no address); its content is the card's JSON text indented
 *   by two spaces, ending with a line feed, in UTF-8.
 * - QR frames: toFrames of the card payload, the octet 0x03 followed by the UTF-8 of the card's
 *   compact JSON text. Requests (0x01) and signed results (0x02) have other type octets, so a card
 *   is never read as either: unpack refuses it as an unknown payload type.
 *
 * Making (`makeCard`) computes the address; `cardFileName`, `cardFileBytes`, `packCard` and
 * `cardFrames` give the carriers. Reading (`readCard`) takes either carrier, as octets or as text,
 * accepts hexadecimal in either case, ignores members not listed above, checks every member and
 * then the address against the first tree, and gives the card in the form above. Frames are found anywhere in
 * the text (each "TAVU1|" up to the next white space), so line numbers, blank lines and Windows
 * line ends around them do not matter. Refusals are `CardError`s: a short lower-case text and a
 * stable `code` to match on:
 *
 *   NOT_A_CARD       neither a card file nor card frames (a request, a signed result, other text)
 *   CARD_VERSION     a card of a version this library does not read
 *   CARD_DAMAGED     a card whose JSON, a member or its frames are damaged, or frames of two
 *                    transfers mixed; the text, and `detail` alone, names what
 *   CARD_INCOMPLETE  card frames with some missing; `missing` lists their numbers, from 1, of
 *                    `total`
 *   CARD_ADDRESS     a card whose address does not follow from its first tree: parts of two
 *                    accounts or two seeds put together
 *
 * @module card
 */

import { concat, utf8 } from './bytes.js';
import { predictAccount } from './address.js';
import { assembleFrames, framesInText, toFrames } from './frames.js';
import { fromJson } from './request.js';

/** The `format` member of every account card. */
export const CARD_FORMAT = 'tavu-account';
/** The first octet of a card payload in QR frames. */
export const CARD_TYPE = 0x03;

const VERSION = 1;
const ADDRESS = /^0x[0-9a-fA-F]{40}$/;
const WORD = /^0x[0-9a-fA-F]{64}$/;
const UINT32_MAX = 0xffffffff;
const utf8Strict = new TextDecoder('utf-8', { fatal: true });

/** A refusal to read an account card: `code` is one of the codes above, `message` says why. */
export class CardError extends Error {
  constructor(code, message, extra = {}) {
    super(message);
    this.name = 'CardError';
    this.code = code;
    Object.assign(this, extra);
  }
}

const damaged = (why) =>
  new CardError('CARD_DAMAGED', `damaged account card: ${why}`, { detail: why });

// Each member's check, in card order; each gives the member's canonical form or throws `bad(why)`.
function members(source, bad) {
  const wholeNumber = (name, min, max) => {
    const v = source[name];
    if (!Number.isSafeInteger(v) || v < min || v > max) throw bad(`${name} must be a whole number`);
    return v;
  };
  const word = (name) => {
    const v = source[name];
    if (typeof v !== 'string' || !WORD.test(v)) {
      throw bad(`${name} must be 0x and 64 hexadecimal digits`);
    }
    return v.toLowerCase();
  };
  const addressOrEmpty = (name) => {
    const v = source[name];
    if (v === '') return '';
    if (typeof v !== 'string' || !ADDRESS.test(v)) throw bad(`${name} must be an address or empty`);
    return v.toLowerCase();
  };
  const card = {
    format: CARD_FORMAT,
    version: VERSION,
    chainId: wholeNumber('chainId', 1, Number.MAX_SAFE_INTEGER),
    factory: addressOrEmpty('factory'),
    implementation: addressOrEmpty('implementation'),
    address: '',
    account: wholeNumber('account', 0, UINT32_MAX),
    generation: wholeNumber('generation', 0, UINT32_MAX),
    root: word('root'),
    pubSeed: word('pubSeed'),
    firstRoot: word('firstRoot'),
    firstPubSeed: word('firstPubSeed'),
  };
  if ((card.factory === '') !== (card.implementation === '')) {
    throw bad('factory and implementation go together');
  }
  if (
    card.generation === 0 &&
    (card.root !== card.firstRoot || card.pubSeed !== card.firstPubSeed)
  ) {
    throw bad('generation 0 names two trees');
  }
  return card;
}

const predicted = (card) =>
  card.factory === ''
    ? ''
    : predictAccount(card.factory, card.implementation, card.firstRoot, card.firstPubSeed);

/**
 * Makes the card of one account.
 * @param {object} fields { chainId, factory, implementation } of the network in use (factory and
 *   implementation empty when it has none) and { account, generation, root, pubSeed, firstRoot,
 *   firstPubSeed } of the account; other members are ignored, so a network record may be spread in
 * @returns {object} the card, its address computed
 * @throws an Error naming the member that is missing or malformed
 */
export function makeCard(fields) {
  const card = members(fields ?? {}, (why) => new TypeError(why));
  return { ...card, address: predicted(card) };
}

/** The file name the signer saves a card under: "tavu-account-<8 hexadecimal digits>.json". */
export function cardFileName(card) {
  const from = card?.address || card?.firstRoot;
  if (typeof from !== 'string' || !/^0x[0-9a-fA-F]{8}/.test(from)) {
    throw new TypeError('not an account card');
  }
  return `tavu-account-${from.slice(2, 10).toLowerCase()}.json`;
}

/** The octets of a card file: its JSON indented by two spaces and a final line feed. */
export function cardFileBytes(card) {
  return utf8(`${JSON.stringify(makeCard(card), null, 2)}\n`);
}

/** The card payload: the type octet 0x03, then the UTF-8 of the card's compact JSON. */
export function packCard(card) {
  return concat(Uint8Array.of(CARD_TYPE), utf8(JSON.stringify(makeCard(card))));
}

/** The QR frame texts of a card (toFrames of its payload). */
export function cardFrames(card, chunk) {
  return toFrames(packCard(card), chunk);
}

// A parsed card object, checked member by member and against its address.
function checked(value) {
  if (value === null || typeof value !== 'object' || value.format !== CARD_FORMAT) {
    throw new CardError('NOT_A_CARD', 'not an account card');
  }
  if (value.version !== VERSION) {
    throw new CardError('CARD_VERSION', 'unknown account card version');
  }
  const card = members(value, damaged);
  if (card.factory === '') {
    if (value.address !== '') throw damaged('an address without a factory');
    return card;
  }
  if (typeof value.address !== 'string' || !ADDRESS.test(value.address)) {
    throw damaged('address must be an address');
  }
  const address = predicted(card);
  if (address.toLowerCase() !== value.address.toLowerCase()) {
    throw new CardError(
      'CARD_ADDRESS',
      'account card address does not follow from its root and public seed',
    );
  }
  return { ...card, address };
}

function fromJsonText(text) {
  let value;
  try {
    value = fromJson(text);
  } catch {
    throw damaged('not valid JSON');
  }
  return checked(value);
}

function fromPayload(payload) {
  if (payload[0] !== CARD_TYPE) throw new CardError('NOT_A_CARD', 'not an account card');
  let text;
  try {
    text = utf8Strict.decode(payload.subarray(1));
  } catch {
    throw damaged('not UTF-8 text');
  }
  return fromJsonText(text);
}

function fromFrames(frames) {
  let set;
  try {
    set = assembleFrames(frames);
  } catch (error) {
    throw damaged(error.message);
  }
  if (set.mixed) throw damaged('frames of two transfers');
  if (!set.done) {
    const { missing, total } = set;
    throw new CardError(
      'CARD_INCOMPLETE',
      `account card incomplete: missing frame${missing.length > 1 ? 's' : ''} ${missing.join(', ')} of ${total}`,
      { missing, total },
    );
  }
  return fromPayload(set.payload);
}

function fromText(text) {
  const trimmed = text.trim();
  if (trimmed.startsWith('{')) return fromJsonText(trimmed);
  const frames = framesInText(trimmed);
  if (frames.length === 0) throw new CardError('NOT_A_CARD', 'not an account card');
  return fromFrames(frames.map((f) => f.frame));
}

/**
 * Reads an account card from a file's octets, a card payload, or text (the file's JSON, or the
 * frames of its QR code in any order, with anything between them).
 * @param {Uint8Array|string} input
 * @returns {object} the card in canonical form: hexadecimal in lower case, address in EIP-55
 * @throws CardError with code NOT_A_CARD, CARD_VERSION, CARD_DAMAGED, CARD_INCOMPLETE or
 *   CARD_ADDRESS
 */
export function readCard(input) {
  if (typeof input === 'string') return fromText(input);
  if (!(input instanceof Uint8Array)) throw new CardError('NOT_A_CARD', 'not an account card');
  if (input[0] === CARD_TYPE) return fromPayload(input);
  let text;
  try {
    text = utf8Strict.decode(input);
  } catch {
    throw new CardError('NOT_A_CARD', 'not an account card');
  }
  return fromText(text);
}
