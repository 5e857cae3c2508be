// The gas a relay needs: what `tavu relay` sends, and what `tavu nonce` and the offline signer
// hold against the gas a block carries before anything is signed. The account makes each signed call only when the relay still
// holds the call's signed gas (and the 1/64 that EIP-150 keeps back, and what the call
// instruction charges first), so a relay sent with too little reverts instead of running the
// call short. The gas is therefore worked out from the signed gas and the cost of checking the
// signature, and the node's estimate can only raise it. An account is a proxy that hands the
// relay on to the account contract with a delegatecall, which keeps 1/64 of the gas back too: so
// the account's whole part is counted 64/63 times.

import { relayCalldata } from './actions.js';
import { fromHex } from './bytes.js';
import { LEAVES } from './tree.js';
import { digits } from './wots.js';

// Measured on the account contract: a chain step (two hashes, 113) and the work around each of
// the 67 chains (190), then the rest of a relay that does not call out (the proxy, three storage
// reads and one write, the digest, the path, the event), each with room to spare.
const STEP_GAS = 120n;
const CHAIN_GAS = 240n;
const CHAINS = 67n;
const RELAY_GAS = 30_000n;
// What the account keeps back around each call: the call instruction's own charges with ether
// sent to a new account (36,600) and what it needs afterwards (5,000), with the batch's work
// between calls.
const CALL_GAS = 36_600n + 5_000n + 2_000n;

/** The gas a transaction with call data `data` is charged before it runs (EIP-2028, EIP-7623). */
export function intrinsicGas(data) {
  const bytes = fromHex(data);
  const zeros = BigInt(bytes.filter((b) => b === 0).length);
  const others = BigInt(bytes.length) - zeros;
  const standard = 21_000n + 4n * zeros + 16n * others;
  const floor = 21_000n + 10n * (zeros + 4n * others);
  return { standard, floor };
}

/**
 * The chain steps that checking a signature of `digest` (hex or 32 octets) takes: 15 less each
 * digit, summed.
 */
export function verifySteps(digest) {
  return digits(digest).reduce((sum, d) => sum + 15n - BigInt(d), 0n);
}

/**
 * The least gas that relays `signed` (with call data `data`) and gives its calls their signed
 * gas: { gas, signedGas }, where `signedGas` is the action's `gasLimit` (0 for actions without
 * calls). Actions that write more storage (guardians, allowances, a rotation) need more than
 * this; the node's estimate covers that.
 */
export function relayGas(signed, data) {
  const { action } = signed.request;
  const calls =
    action.kind === 'execute' ? 1n : action.kind === 'batch' ? BigInt(action.calls.length) : 0n;
  const signedGas = calls === 0n ? 0n : BigInt(action.gasLimit);
  const { standard, floor } = intrinsicGas(data);
  const inAccount =
    RELAY_GAS +
    CHAINS * CHAIN_GAS +
    STEP_GAS * verifySteps(signed.digest) +
    (calls === 0n ? 0n : signedGas + signedGas / 63n + calls * CALL_GAS);
  // Rounded up: the proxy's delegatecall hands on 63/64 of what it holds.
  const run = (inAccount * 64n + 62n) / 63n;
  const gas = standard + run > floor ? standard + run : floor;
  return { gas, signedGas };
}

// The most steps a signature's check takes: every digit of the digest 0, so the checksum is 960
// (digits 3, 12 and 0).
const MOST_STEPS_DIGEST = `0x${'00'.repeat(32)}`;
const FULL_WORD = `0x${'ff'.repeat(32)}`;
// The key whose number costs the most call data: two octets that are not zero.
const COSTLIEST_LEAF = LEAVES - 1;

/**
 * The gas that relaying `request` needs at most, whatever key signs it and whatever the
 * signature: the figure of `relayGas` for the costliest digest and call data it can have.
 */
export function mostRelayGas(request) {
  const signed = {
    request,
    leaf: COSTLIEST_LEAF,
    digest: MOST_STEPS_DIGEST,
    sig: Array(67).fill(FULL_WORD),
    path: Array(10).fill(FULL_WORD),
  };
  return relayGas(signed, relayCalldata(signed)).gas;
}

/**
 * Whether a transaction can carry the relay of `request` on a chain whose blocks hold `blockGas`
 * (a number or a big integer): null when it can, otherwise { signedGas, need, blockGas } with the
 * action's signed gas and the most its relay takes, as big integers. The account's own check
 * (signed gas with both 1/64s on top, against the block) lets through more than this: the
 * relay's charge and the signature's check come on top of what it counts, and the relay must fit
 * in one block with them.
 */
export function relayAboveBlock(request, blockGas) {
  const need = mostRelayGas(request);
  const block = BigInt(blockGas);
  if (need <= block) return null;
  return { signedGas: BigInt(request.action?.gasLimit ?? 0), need, blockGas: block };
}
