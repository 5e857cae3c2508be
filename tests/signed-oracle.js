// A second reading of actions and signed results, written from the definitions of the action
// digest (every kind), the one-time signature and the key tree with @noble/hashes' Keccak and
// ethers' ABI coder, sharing no code with the page: the digest of a request and leaf, and whether
// a signature climbs from its leaf to the request's root.

import { keccak_256 } from '@noble/hashes/sha3.js';
import { AbiCoder } from 'ethers';

const abi = AbiCoder.defaultAbiCoder();
const bytes = (hex) => Uint8Array.from(Buffer.from(hex.replace(/^0x/, ''), 'hex'));
const text = (s) => new TextEncoder().encode(s);
const k = (...parts) => keccak_256(Buffer.concat(parts.map((p) => Buffer.from(p))));
const words = (types, values) => bytes(abi.encode(types, values));

// The type strings as the account contract spells them.
const TYPE = {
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
const typehash = (name) => keccak_256(text(TYPE[name]));
// A number as read from JSON ({ $big: digits }), as text or as a BigInt.
const big = (v) => BigInt(typeof v === 'object' && v !== null ? v.$big : v);

// Each kind's type name and the ABI words after its type hash.
const FIELDS = {
  execute: (a) => [
    'EXECUTE',
    words(
      ['address', 'uint256', 'bytes32', 'uint256'],
      [a.target, big(a.value), k(bytes(a.data)), big(a.gasLimit)],
    ),
  ],
  batch: (a) => {
    let running = new Uint8Array(32);
    for (const c of a.calls) {
      running = k(
        running,
        words(['address', 'uint256', 'bytes32'], [c.target, big(c.value), k(bytes(c.data))]),
      );
    }
    return ['BATCH', words(['bytes32', 'uint256'], [running, big(a.gasLimit)])];
  },
  rotate: (a) => ['ROTATE', words(['bytes32', 'bytes32'], [a.newRoot, a.newPubSeed])],
  guardians: (a) => ['GUARDIANS', words(['address', 'address', 'address'], a.guardians)],
  grant: (a) => [
    'GRANT',
    words(
      ['address', 'address', 'uint256', 'uint256', 'bytes32'],
      [
        a.agent,
        a.token,
        big(a.dailyCap),
        big(a.endTime),
        k(
          words(
            a.payees.map(() => 'address'),
            a.payees,
          ),
        ),
      ],
    ),
  ],
  revoke: (a) => ['REVOKE', words(['address', 'address'], [a.agent, a.token])],
  cancel: () => ['CANCEL', new Uint8Array(0)],
};

// The kind's type hash and payload.
function payloadOf(action) {
  const fields = FIELDS[action.kind];
  if (!fields) throw new Error(`the oracle does not know the kind ${action.kind}`);
  const [name, rest] = fields(action);
  const th = typehash(name);
  return [th, k(th, rest)];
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
    words(
      ['uint256', 'uint256', 'uint256'],
      [big(request.nonce), big(request.deadline), big(leaf)],
    ),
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
