// The seven kinds of account action: their type hashes, payloads, the domain separator, the action
// digest that a one-time key signs, and the calldata that relays a signed action to the account
// contract. The contract recomputes the digest from the call, so both sides must agree exactly.

import { addr32, b32, concat, toHex, u256, utf8 } from './bytes.js';
import { keccak } from './hash.js';
import {
  bytesOf,
  callOf,
  dynamic,
  encAddress,
  encAddressArray,
  encAuth,
  encBytes,
  encBytes32,
  encCalls,
  encodeCall,
  encStaticAddrArray3,
  encUint,
} from './abi.js';

const TYPES = {
  DOMAIN: 'Tavu.Account(uint256 chainId,address account,bytes32 root)',
  EXECUTE: 'Tavu.Execute(address target,uint256 value,bytes32 dataHash,uint256 gasLimit)',
  BATCH: 'Tavu.Batch(bytes32 callsHash,uint256 gasLimit)',
  ROTATE: 'Tavu.RotateRoot(bytes32 newRoot,bytes32 newPubSeed)',
  GUARDIANS: 'Tavu.SetGuardians(address g0,address g1,address g2)',
  GRANT:
    'Tavu.GrantAllowance(address agent,address token,uint256 dailyCap,uint256 endTime,bytes32 payeesHash)',
  REVOKE: 'Tavu.RevokeAllowance(address agent,address token)',
  CANCEL: 'Tavu.CancelRecovery()',
  ACTION:
    'Tavu.Action(bytes32 typehash,bytes32 domain,uint256 nonce,uint256 deadline,uint256 leaf,bytes32 payload)',
};

/** The nine type hashes: Keccak-256 of each type string. */
export const T = Object.freeze(
  Object.fromEntries(Object.entries(TYPES).map(([k, s]) => [k, keccak(utf8(s))])),
);

/** The type strings behind `T`, for display and for checking against the contract's source. */
export const TYPE_STRINGS = Object.freeze({ ...TYPES });

/** The seven action kinds, in the order screens list them. */
export const ACTION_KINDS = Object.freeze([
  'execute',
  'batch',
  'rotate',
  'guardians',
  'grant',
  'revoke',
  'cancel',
]);

/** keccak(T.DOMAIN || u256(chainId) || addr32(account) || b32(root)). */
export function domainSeparator(chainId, account, root) {
  return keccak(concat(T.DOMAIN, u256(chainId), addr32(account), b32(root)));
}

/** Chained hash of calls: from 32 zero octets, x = keccak(x || target || value || keccak(data)). */
export function callsHash(calls) {
  if (!Array.isArray(calls)) throw new TypeError('calls must be a list');
  let x = new Uint8Array(32);
  for (const c of calls.map(callOf)) {
    x = keccak(concat(x, addr32(c.target), u256(c.value), keccak(bytesOf(c.data))));
  }
  return x;
}

/** keccak of the payees' address words in order (an empty list hashes no input). */
export function payeesHash(payees) {
  if (!Array.isArray(payees)) throw new TypeError('payees must be a list');
  return keccak(concat(...payees.map(addr32)));
}

const PAYLOAD_WORDS = {
  execute: (a) => [addr32(a.target), u256(a.value), keccak(bytesOf(a.data)), u256(a.gasLimit)],
  batch: (a) => [callsHash(a.calls), u256(a.gasLimit)],
  rotate: (a) => [b32(a.newRoot), b32(a.newPubSeed)],
  guardians: (a) => {
    if (!Array.isArray(a.guardians)) throw new TypeError('guardians must be a list');
    return a.guardians.map(addr32);
  },
  grant: (a) => [
    addr32(a.agent),
    addr32(a.token),
    u256(a.dailyCap),
    u256(a.endTime),
    payeesHash(a.payees),
  ],
  revoke: (a) => [addr32(a.agent), addr32(a.token)],
  cancel: () => [],
};

function kindOf(action) {
  const kind = action !== null && typeof action === 'object' ? action.kind : undefined;
  return Object.hasOwn(PAYLOAD_WORDS, kind) ? kind : null;
}

/** { typehash, payload } of an action; null when its kind is none of the seven. */
export function payloadOf(action) {
  const kind = kindOf(action);
  if (kind === null) return null;
  const typehash = T[kind.toUpperCase()];
  return { typehash, payload: keccak(concat(typehash, ...PAYLOAD_WORDS[kind](action))) };
}

/** The 32-octet digest a one-time key signs for a request (with its action) and a leaf. */
export function actionDigest(request, leaf) {
  const p = payloadOf(request?.action);
  if (p === null) throw new Error('unknown action kind');
  const domain = domainSeparator(request.chainId, request.account, request.root);
  return keccak(
    concat(
      T.ACTION,
      p.typehash,
      domain,
      u256(request.nonce),
      u256(request.deadline),
      u256(leaf),
      p.payload,
    ),
  );
}

/**
 * The check code people compare between the signer and the online computer: the first eight
 * hexadecimal digits of an action digest (hex text or 32 octets), in upper case.
 */
export function checkCode(digest) {
  return toHex(b32(digest)).slice(2, 10).toUpperCase();
}

const AUTH = '(uint256,bytes32[67],bytes32[10])';

const RELAY = {
  execute: [
    `execute(address,uint256,bytes,uint256,uint256,${AUTH})`,
    (a) => [encAddress(a.target), encUint(a.value), dynamic(encBytes(a.data)), encUint(a.gasLimit)],
  ],
  batch: [
    `executeBatch((address,uint256,bytes)[],uint256,uint256,${AUTH})`,
    (a) => [dynamic(encCalls(a.calls)), encUint(a.gasLimit)],
  ],
  rotate: [
    `rotateRoot(bytes32,bytes32,uint256,${AUTH})`,
    (a) => [encBytes32(a.newRoot), encBytes32(a.newPubSeed)],
  ],
  guardians: [
    `setGuardians(address[3],uint256,${AUTH})`,
    (a) => [encStaticAddrArray3(a.guardians)],
  ],
  grant: [
    `grantAllowance(address,address,uint256,uint256,address[],uint256,${AUTH})`,
    (a) => [
      encAddress(a.agent),
      encAddress(a.token),
      encUint(a.dailyCap),
      encUint(a.endTime),
      dynamic(encAddressArray(a.payees)),
    ],
  ],
  revoke: [
    `revokeAllowance(address,address,uint256,${AUTH})`,
    (a) => [encAddress(a.agent), encAddress(a.token)],
  ],
  cancel: [`cancelRecovery(uint256,${AUTH})`, () => []],
};

/** Calldata (hex text) that relays a signed result to the account contract. */
export function relayCalldata(signed) {
  const action = signed?.request?.action;
  const kind = kindOf(action);
  if (kind === null) throw new Error('unknown action kind');
  const [signature, fields] = RELAY[kind];
  return encodeCall(signature, [
    ...fields(action),
    encUint(signed.request.deadline),
    encAuth(signed.leaf, signed.sig, signed.path),
  ]);
}
