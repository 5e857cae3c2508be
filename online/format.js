// How `tavu` writes values for people: times, ether amounts, addresses.

import { checksumAddress, formatUnits } from '../sdk/src/index.js';

/** Seconds since 1970 as "YYYY-MM-DD HH:MM:SS UTC". */
export function utc(seconds) {
  return `${new Date(seconds * 1000).toISOString().slice(0, 19).replace('T', ' ')} UTC`;
}

/** Wei as ether with its unit. */
export function eth(wei) {
  return `${formatUnits(BigInt(wei), 18)} ETH`;
}

/** An address in its EIP-55 form. */
export const shown = (address) => checksumAddress(address);

/** A 32-octet hex text cut to its first 10 and last 8 characters. */
export function shortWord(hex) {
  return `${hex.slice(0, 10)}...${hex.slice(-8)}`;
}
