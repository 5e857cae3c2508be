// A second reading of a signed result, written from the definitions of the action digest, the
// one-time signature and the key tree with @noble/hashes' Keccak and ethers' ABI coder, sharing
// no code with the page: is the digest the one of the request and leaf, does the signature
// climb from the leaf to the request's root.

import { keccak_256 } from '@noble/hashes/sha3.js';
import { AbiCoder } from 'ethers';

const abi = AbiCoder.defaultAbiCoder();
const bytes = (hex) => Uint8Array.from(Buffer.from(hex.replace(/^0x/, ''), 'hex'));
const text = (s) => new TextEncoder().encode(s);
const k = (...parts) => keccak_256(Buffer.concat(parts.map((p) => Buffer.from(p))));
const words = (types, values) => bytes(abi.encode(types, values));

const TYPE = {
  DOMAIN: 'Tavu.Account(uint256 chainId,address account,bytes32 root)',
  EXECUTE: 'Tavu.Execute(address target,uint256 value,bytes32 dataHash,uint256 gasLimit)',
  CANCEL: 'Tavu.CancelRecovery()',
  ACTION:
    'Tavu.Action(bytes32 typehash,bytes32 domain,uint256 nonce,uint256 deadline,uint256 leaf,bytes32 payload)',
};
const typehash = (name) => keccak_256(text(TYPE[name]));
const big = (v) => BigInt(typeof v === 'object' && v !== null ? v.$big : v);

// The kind's type hash and payload, for the kinds these tests sign.
function payloadOf(action) {
  if (action.kind === 'cancel') return [typehash('CANCEL'), k(typehash('CANCEL'))];
  if (action.kind === 'execute') {
    const th = typehash('EXECUTE');
    const fields = words(
      ['address', 'uint256', 'bytes32', 'uint256'],
      [action.target, big(action.value), k(bytes(action.data)), big(action.gasLimit)],
    );
    return [th, k(th, fields)];
  }
  throw new Error(`the oracle does not know the kind ${action.kind}`);
}

/** The action digest of a request (as read from JSON) and a leaf. */
export function actionDigest(request, leaf) {
  const [th, payload] = payloadOf(request.action);
  const domain = k(
    typehash('DOMAIN'),
    words(['uint256', 'address', 'bytes32'], [request.chainId, request.account, request.root]),
  );
  return k(
    typehash('ACTION'),
    th,
    domain,
    words(['uint256', 'uint256', 'uint256'], [request.nonce, request.deadline, leaf]),
    payload,
  );
}

// 64 digits from the digest, high half of each octet first, then three checksum digits.
function digits(digest) {
  const d = [];
  for (const octet of digest) d.push(octet >> 4, octet & 15);
  const sum = d.reduce((c, x) => c + 15 - x, 0);
  return [...d, (sum >> 8) & 15, (sum >> 4) & 15, sum & 15];
}

// Chain i of leaf L walked from step `from` to 15 under the public seed.
function walk(value, leaf, i, from, pubSeed) {
  let x = Buffer.from(value);
  for (let step = from; step < 15; step += 1) {
    const address = Buffer.alloc(4);
    address.writeUInt32BE(leaf * 65536 + i * 256 + step);
    const mask = k(pubSeed, Buffer.alloc(28), address);
    x = Buffer.from(
      k(
        pubSeed,
        x.map((b, j) => b ^ mask[j]),
      ),
    );
  }
  return x;
}

/** The leaf hash the signature of `digest` stands for. */
export function leafFromSignature(digest, sig, pubSeed, leaf) {
  const seed = bytes(pubSeed);
  const d = digits(digest);
  return k(seed, ...sig.map((v, i) => walk(bytes(v), leaf, i, d[i], seed)));
}

/** The root reached from a leaf hash up its authentication path. */
export function rootFromPath(leafHash, leaf, path) {
  let node = leafHash;
  path.forEach((sibling, h) => {
    node = (leaf >> h) & 1 ? k(bytes(sibling), node) : k(node, bytes(sibling));
  });
  return '0x' + Buffer.from(node).toString('hex');
}

/** Checks a signed file's JSON against the account's public seed; returns what it found. */
export function checkSigned(signed, pubSeed) {
  const digest = actionDigest(signed.request, signed.leaf);
  const leafHash = leafFromSignature(digest, signed.sig, pubSeed, signed.leaf);
  return {
    digestMatches: '0x' + Buffer.from(digest).toString('hex') === signed.digest.toLowerCase(),
    leafHash: '0x' + Buffer.from(leafHash).toString('hex'),
    reachesRoot:
      rootFromPath(leafHash, signed.leaf, signed.path) === signed.request.root.toLowerCase(),
  };
}
