// The signer's rules: the shape a request must have, which account and tree it belongs to, and the
// plan that says whether it may be signed, with which one-time key, and what the review shows. Pure:
// the time, the accounts, the ledgers and the network in use come in as arguments and nothing is
// changed. The ledger operations and the Refusal error are re-exported here so that screens import
// the rules from one place.

import { badRequest, gasAboveBlock, refuse } from './refusal.js';
import {
  allocateLeaf,
  emptyLedger,
  HARD_WARN_KEYS,
  inFlight,
  passedOver,
  RESERVED_LEAF,
  WARN_KEYS,
} from './ledger.js';
import { lastChance, lowKeysWarning } from './key-levels.js';
import { relayAboveBlock } from './vendor/tavu-sdk.js';

export * from './refusal.js';
export * from './ledger.js';

/** Robinhood Chain. */
export const CHAIN_ID = 4663;

const EN = new Intl.NumberFormat('en-US');
const MAX_U256 = (1n << 256n) - 1n;

/** True for text "0x" followed by exactly 40 hexadecimal digits, either case. */
export function isAddress(value) {
  return typeof value === 'string' && /^0x[0-9a-fA-F]{40}$/.test(value);
}

/** True for text "0x" followed by exactly 64 hexadecimal digits. */
export function isBytes32(value) {
  return typeof value === 'string' && /^0x[0-9a-fA-F]{64}$/.test(value);
}

/** True when both values are texts that are equal without regard to case. */
export function sameHex(a, b) {
  return typeof a === 'string' && typeof b === 'string' && a.toLowerCase() === b.toLowerCase();
}

const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
const isUint = (v) =>
  (typeof v === 'bigint' && v >= 0n && v <= MAX_U256) || (Number.isSafeInteger(v) && v >= 0);
// Text forms only: the action travels inside the signed result's JSON, and octets would not.
const isData = (v) => typeof v === 'string' && /^0x(?:[0-9a-fA-F]{2})*$/.test(v);
const isCall = (c) => isObject(c) && isAddress(c.target) && isUint(c.value) && isData(c.data);
const isAddressList = (v) => Array.isArray(v) && v.every(isAddress);

// The seven kinds the account contract accepts, each with the test of its fields.
const ACTION_SHAPES = {
  execute: (a) => isCall(a) && isUint(a.gasLimit),
  batch: (a) => Array.isArray(a.calls) && a.calls.every(isCall) && isUint(a.gasLimit),
  rotate: (a) => isBytes32(a.newRoot) && isBytes32(a.newPubSeed),
  guardians: (a) => isAddressList(a.guardians) && a.guardians.length === 3,
  grant: (a) =>
    isAddress(a.agent) &&
    isAddress(a.token) &&
    isUint(a.dailyCap) &&
    isUint(a.endTime) &&
    isAddressList(a.payees),
  revoke: (a) => isAddress(a.agent) && isAddress(a.token),
  cancel: () => true,
};

/**
 * True when an action is one of the seven kinds with the fields that kind needs, in forms the
 * encoders turn into exactly the words the account contract hashes.
 */
export function isWellFormedAction(action) {
  if (!isObject(action) || typeof action.kind !== 'string') return false;
  const shape = Object.hasOwn(ACTION_SHAPES, action.kind) ? ACTION_SHAPES[action.kind] : null;
  return shape !== null && shape(action);
}

/** The same request when its shape is sound; otherwise raises the Refusal "BAD_REQUEST". */
export function validateRequest(value) {
  const r = value;
  if (!isObject(r)) throw badRequest('it is empty');
  if (r.v !== 1) throw badRequest('unknown version');
  if (!(Number.isSafeInteger(r.chainId) && r.chainId > 0)) throw badRequest('chain id');
  if (!isAddress(r.account)) throw badRequest('account address');
  if (!isBytes32(r.root)) throw badRequest('tree root');
  if (!(Number.isSafeInteger(r.nonce) && r.nonce >= 0)) throw badRequest('nonce');
  if (!(Number.isSafeInteger(r.nextLeaf) && r.nextLeaf >= 0 && r.nextLeaf <= 1024)) {
    throw badRequest('next key');
  }
  if (!(Number.isSafeInteger(r.deadline) && r.deadline > 0)) throw badRequest('deadline');
  // An action that names no kind the contract knows, or whose fields the encoders would read as
  // something else, could never be reviewed truthfully; it is refused before anything is shown.
  if (!(r.action === null || isWellFormedAction(r.action))) throw badRequest('action');
  return value;
}

function treesNewestFirst(account) {
  return Object.entries(account.trees ?? {})
    .map(([gen, tree]) => ({ generation: Number(gen), root: tree?.root }))
    .sort((a, b) => b.generation - a.generation);
}

/**
 * The account a request belongs to, as { account, generation } (generation null when the account is
 * known but none of its trees has the request's root), or undefined.
 */
export function findAccount(accounts, request, addressOf = () => undefined) {
  for (const account of accounts) {
    const address = addressOf(account);
    if (address && sameHex(address, request.account)) {
      // The first address match decides, even without a matching tree.
      const tree = treesNewestFirst(account).find((t) => sameHex(t.root, request.root));
      return { account, generation: tree ? tree.generation : null };
    }
  }
  for (const account of accounts) {
    const tree = treesNewestFirst(account).find((t) => sameHex(t.root, request.root));
    if (tree) return { account, generation: tree.generation };
  }
  return undefined;
}

/** Text shortened to its first `head` and last `tail` characters around "...". */
export function shortAddr(text, head = 6, tail = 4) {
  if (!text) return '';
  if (text.length <= head + tail + 2) return text;
  return `${text.slice(0, head)}...${text.slice(text.length - tail)}`;
}

const roundHalfUp = (x) => Math.floor(x + 0.5);

/**
 * True when a rotate action leads to a tree stored here for the account, of a generation above
 * `generation` (the one the request's root names): only such a move keeps the account on keys
 * this seed holds. The review could show nothing but two long hexadecimal values, so a rotate to
 * anywhere else is never offered for signing.
 */
export function rotatesToOwnTree(account, generation, action) {
  return Object.entries(account.trees ?? {}).some(
    ([gen, tree]) =>
      Number(gen) > generation &&
      sameHex(tree?.root, action.newRoot) &&
      sameHex(tree?.pubSeed, action.newPubSeed),
  );
}

/**
 * The refusal of an action that no transaction on `network` (a network of the configuration, or
 * none) could carry, or null. Whether a relay fits a block is the chain's business, and this
 * computer knows no block: the figure is the network's `blockGasLimit`, and it holds for requests
 * of that network's chain id only.
 */
function gasRefusal(request, action, network) {
  if (!network?.blockGasLimit || network.chainId !== request.chainId) return null;
  const above = relayAboveBlock({ ...request, action }, network.blockGasLimit);
  return above && gasAboveBlock(above, network.name);
}

/**
 * The plan for signing a request: account, generation, promoted, leaf, rotate, checks, warnings,
 * and `inFlight`: null, or the signing the chain has not seen yet that this request would sign
 * over (see `inFlight` of the ledger), which the signing transaction does not pass without the
 * user's word. Raises the Refusal of the first rule that fails, and then nothing else is done.
 * `network` is the network in use, whose figures hold for requests of its chain id.
 */
export function planSigning({ accounts, request, action, addressOf, now, network }) {
  validateRequest(request);
  const found = findAccount(accounts ?? [], request, addressOf);
  if (!found) throw refuse('UNKNOWN_ACCOUNT');
  if (found.generation === null) throw refuse('ROOT_MISMATCH');
  const { account, generation } = found;
  // A tree older than the account's is not refused: a rotation signed here may not be in force yet.
  const promoted = generation > account.generation;

  const chosen = request.action ?? action ?? null;
  if (chosen === null) throw refuse('NO_ACTION');
  if (!isWellFormedAction(chosen)) throw badRequest('action');
  if (chosen.kind === 'rotate' && !rotatesToOwnTree(account, generation, chosen)) {
    throw refuse('FOREIGN_ROTATE');
  }
  const heavy = gasRefusal(request, chosen, network);
  if (heavy) throw heavy;

  if (request.deadline * 1000 < now) throw refuse('EXPIRED');
  const ledger = account.ledger ?? emptyLedger();
  // An equal nonce passes: a signature lost on its way is replaced by signing again with a new key.
  if (request.nonce < ledger.maxNonce) throw refuse('STALE_NONCE');

  const rotate = chosen.kind === 'rotate';
  const leaf = allocateLeaf(request.nextLeaf, ledger, generation, rotate);
  const left = RESERVED_LEAF - leaf;

  const warnings = [];
  if (request.chainId !== CHAIN_ID) {
    warnings.push(
      `Chain id ${request.chainId} is not Robinhood Chain (${CHAIN_ID}). Fine on a test fork, wrong on the real network.`,
    );
  }
  const passed = passedOver(request.nextLeaf, ledger, generation);
  if (passed) warnings.push(passedOverText(passed));
  const minutes = Math.max(0, roundHalfUp((request.deadline * 1000 - now) / 60000));
  if (!rotate) {
    const low = lowKeysWarning(left);
    if (low) warnings.push(low);
  } else if (leaf === RESERVED_LEAF) {
    warnings.push(lastChance(minutes));
  }

  const checks = [
    {
      id: 'account',
      label: `Account on chain ${request.chainId}`,
      value: shortAddr(request.account, 10, 8),
      state: request.chainId === CHAIN_ID ? 'ok' : 'warn',
    },
    { id: 'root', label: 'Tree root matches', value: `generation ${generation}`, state: 'ok' },
    {
      id: 'nonce',
      label: 'Nonce',
      value:
        ledger.maxNonce < 0
          ? `${request.nonce} (first on this computer)`
          : `${request.nonce}, last signed here ${ledger.maxNonce}`,
      state: 'ok',
    },
    {
      id: 'leaf',
      label: 'One-time key',
      value: `#${leaf} of 1,024, ${EN.format(left)} left after`,
      state: left <= HARD_WARN_KEYS ? 'bad' : left <= WARN_KEYS ? 'warn' : 'ok',
    },
    {
      id: 'deadline',
      label: 'Valid for',
      value: minutes >= 120 ? `${roundHalfUp(minutes / 60)} hours` : `${minutes} minutes`,
      state: minutes < 3 ? 'warn' : 'ok',
    },
  ];

  return {
    account,
    generation,
    promoted,
    leaf,
    rotate,
    checks,
    warnings,
    inFlight: inFlight(ledger, generation, request),
  };
}

const PASSED_WHY = {
  backup:
    'the vault was opened from its backup, and the last key used after that may show as unused.',
  older:
    'this vault is an older copy (its rollback witness was missing or damaged), and a newer copy may have signed with them.',
  restore:
    'this tree was restored from the words, and another computer with this seed may hold a signature of them that the chain has not seen.',
  tpm: "this computer's TPM counted signatures this copy of the vault did not make, or the counter it kept is gone.",
};

/** The review's sentence for the keys a signing passes over ({ from, to, why } of `passedOver`). */
export function passedOverText({ from, to, why }) {
  const keys = from === to ? `Key #${from} is` : `Keys #${from} to #${to} are`;
  return `${keys} passed over: ${PASSED_WHY[why] ?? PASSED_WHY.backup}`;
}

function platformRandom() {
  const word = new Uint32Array(1);
  globalThis.crypto.getRandomValues(word);
  return word[0] / 2 ** 32;
}

/** Three different word positions from 1 to 24, ascending, for the "write it down" check. */
export function pickCheckWords(random = platformRandom) {
  const picked = new Set();
  while (picked.size < 3) picked.add(1 + Math.floor(random() * 24));
  return [...picked].sort((a, b) => a - b);
}
