// The account's address on the chain, computed rather than looked up: the CREATE2 address (EIP-1014)
// at which the network's factory deploys the EIP-1167 minimal proxy of the account implementation,
// salted with the account's first tree. Also the ether marker and the networks the program knows.

import networks from '../../config/networks.json' with { type: 'json' };
import { b32, concat, fromHex, toHex } from './bytes.js';
import { checksumAddress, keccak } from './hash.js';

/** The zero address; in grant and revoke actions it stands for ether instead of a token. */
export const ETH = '0x0000000000000000000000000000000000000000';
/** The chain id of Robinhood Chain. */
export const CHAIN_ID = 4663;
/** The networks the program knows, in order; the first is the default. */
export const NETWORKS = Object.freeze(networks.networks.map((n) => Object.freeze({ ...n })));

const PROXY_HEAD = fromHex('3d602d80600a3d3981f3363d3d373d3d3d363d73');
const PROXY_TAIL = fromHex('5af43d82803e903d91602b57fd5bf3');

function addressBytes(text) {
  const bytes = fromHex(text);
  if (bytes.length !== 20) throw new Error(`bad address ${text}`);
  return bytes;
}

/** keccak(b32(root) || b32(pubSeed)): the factory's salt for an account. */
export function saltOf(root, pubSeed) {
  return keccak(concat(b32(root), b32(pubSeed)));
}

/** The EIP-55 address of the account the factory deploys for a first tree's root and public seed. */
export function predictAccount(factory, implementation, root, pubSeed) {
  // A factory or implementation of another length (the empty text of a network that is not live
  // yet) would still hash to some address, one that holds no account: refuse it instead.
  const factoryBytes = addressBytes(factory);
  const initCode = concat(PROXY_HEAD, addressBytes(implementation), PROXY_TAIL);
  const hash = keccak(
    concat(Uint8Array.of(0xff), factoryBytes, saltOf(root, pubSeed), keccak(initCode)),
  );
  return checksumAddress(toHex(hash.subarray(12)));
}
