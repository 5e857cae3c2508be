// `tavu relay`: checks a signed result offline against the account's keys on the chain, then
// sends it to the account contract from the relayer and reports what happened.

import { Interface } from 'ethers';
import {
  checkCode,
  describeAction,
  relayCalldata,
  relayGas,
  toJson,
  verifySigned,
} from '../sdk/src/index.js';
import { addressArg, parse } from './args.js';
import { ACCOUNT_ABI, chainTime, readKeys, relayer, withChain } from './chain.js';
import { refuse } from './errors.js';
import { readSigned } from './files.js';
import { shortWord, shown, utc } from './format.js';

export const HELP = `Usage: tavu relay FILE|FRAMES [--account ADDRESS] [--json] [--rpc URL]

Relays a result that Quorvel signed: the file it saved, or the frames of its QR sequence as text
(in quotes, as they were printed or pasted; a line the terminal broke is joined again).
The result is checked first against the chain (its nonce, key and deadline) and its signature
against the account's public keys; only a result the account will accept is sent. Its gas limit
comes from the calls' signed gas and the cost of checking the signature, raised to the node's
estimate when that is higher, and is said before it is sent. The check code it prints is the one
Quorvel's review showed for what it signed. The relayer's key comes from the environment variable
TAVU_RELAYER_KEY; on a chain on this computer, without it, the chain's first development account
pays.

  --account ADDRESS  refuse the result unless it is for this account
  --json             print the outcome as JSON
  --rpc URL          the chain's JSON-RPC address (default http://127.0.0.1:8545)

Examples:
  tavu relay tavu-signed-5fbdb231-n0-k0.json
  tavu relay "$(cat frames.txt)"
`;

const OPTIONS = {
  account: { type: 'string' },
  json: { type: 'boolean', default: false },
  rpc: { type: 'string' },
};

const account = new Interface(ACCOUNT_ABI);

// The account contract's refusals in words; any other is named with its values.
const REFUSALS = {
  Expired: (a) => `the signature expired at ${utc(Number(a.deadline))}`,
  LeafAlreadyUsed: (a) => `key #${a.leaf} was already used; the next is #${a.nextLeaf}`,
  KeyReservedForRotation: (a) => `key #${a.leaf} signs only a move to a new key tree`,
  InvalidSignature: (a) => `the signature is not valid for nonce ${a.nonce} with key #${a.leaf}`,
  CallFailed: (a) => `call ${Number(a.index) + 1} of the action failed`,
  InsufficientGasForCall: (a) =>
    `the relay held too little gas to give call ${Number(a.index) + 1} its signed ${a.gasLimit}`,
  GasLimitExceeded: (a) =>
    `the calls used up the signed gas limit of ${a.gasLimit} before call ${Number(a.index) + 1}`,
  GasLimitAboveBlock: (a) =>
    `the signed gas limit of ${a.gasLimit} is more than a block of this chain holds (${a.blockGasLimit})`,
  RootAlreadyTrusted: (a) =>
    `it trusted root ${shortWord(a.root)} before, and never trusts a root again`,
};

function chainRefusal(error) {
  const data = error?.data ?? error?.info?.error?.data;
  const parsed = typeof data === 'string' ? account.parseError(data) : null;
  if (!parsed) return error;
  const words = REFUSALS[parsed.name]?.(parsed.args) ?? `${parsed.name}(${parsed.args.join(', ')})`;
  return refuse(`The account contract refused the relay: ${words}.`);
}

/** The sentence that refuses a result the chain cannot take, or null when it can. */
function staleness(signed, keys, now) {
  const { request, leaf } = signed;
  if (request.nonce < keys.nonce) {
    return `The chain already used nonce ${request.nonce} of this account, so this result can no longer be relayed.`;
  }
  if (request.nonce > keys.nonce) {
    return `This result is for nonce ${request.nonce}, but the account is at nonce ${keys.nonce}: relay the results before it first.`;
  }
  if (request.root.toLowerCase() !== keys.root.toLowerCase()) {
    return `This result was signed with the key tree of root ${shortWord(request.root)}, but the account trusts ${shortWord(keys.root)}.`;
  }
  if (leaf < keys.nextLeaf) {
    return `The chain already used key #${leaf} of this tree, so this result can no longer be relayed.`;
  }
  // The next block is at least one second later than the latest.
  if (request.deadline <= now) {
    return `This result expired at ${utc(request.deadline)}. Make a new request with tavu nonce.`;
  }
  return null;
}

/** The sentence that says what gas the relay is sent with. */
function gasLine({ gas, signedGas, estimate }) {
  const calls =
    signedGas === 0n
      ? ''
      : `: the calls' signed ${signedGas} and the rest to check the signature and record the relay`;
  return `Sending with a gas limit of ${gas}${calls} (the node estimated ${estimate}).`;
}

/** Runs `tavu relay` with `args`. */
export async function run(args, io) {
  const { values, positionals } = parse(
    'relay',
    args,
    OPTIONS,
    1,
    'one file or the frames as text',
  );
  const signed = readSigned(positionals[0]);
  const target = signed.request.account.toLowerCase();
  if (values.account !== undefined && addressArg(values.account, '--account') !== target) {
    throw refuse(`This result is for account ${shown(target)}, not ${shown(values.account)}.`);
  }

  const outcome = await withChain(values.rpc, async (conn) => {
    if (signed.request.chainId !== conn.chainId) {
      throw refuse(
        `This result is for chain ${signed.request.chainId}, but the chain at ${conn.url} is chain ${conn.chainId}.`,
      );
    }
    const keys = await readKeys(conn, target);
    const stale = staleness(signed, keys, await chainTime(conn));
    if (stale) throw refuse(stale);
    if (!verifySigned(signed, keys.pubSeed)) {
      throw refuse("The signature does not verify against the account's keys, so it was not sent.");
    }
    const signer = await relayer(conn);
    const relayTx = { to: target, data: relayCalldata(signed) };
    let tx;
    let gas;
    try {
      // The estimate fails with the contract's own error when the account would refuse. The gas
      // sent is worked out from the signed gas and the signature's check; the estimate, with a
      // tenth more in case the chain moves, only raises it.
      const estimate = await signer.estimateGas(relayTx);
      gas = { ...relayGas(signed, relayTx.data), estimate };
      if ((estimate * 11n) / 10n > gas.gas) gas.gas = (estimate * 11n) / 10n;
      if (!values.json) io.err(gasLine(gas));
      tx = await signer.sendTransaction({ ...relayTx, gasLimit: gas.gas });
    } catch (error) {
      throw chainRefusal(error);
    }
    const receipt = await tx.wait();
    if (receipt.status !== 1) throw refuse(`The relay ${tx.hash} was mined but reverted.`);
    return { hash: tx.hash, gas, gasUsed: receipt.gasUsed, after: await readKeys(conn, target) };
  });

  const { title } = describeAction(signed.request.action);
  const { after } = outcome;
  // The code Quorvel showed on its review for what it signed.
  const code = checkCode(signed.digest);
  if (values.json) {
    io.out(
      toJson({
        hash: outcome.hash,
        gasLimit: outcome.gas.gas,
        signedGas: outcome.gas.signedGas,
        estimate: outcome.gas.estimate,
        gasUsed: outcome.gasUsed,
        kind: signed.request.action.kind,
        title,
        checkCode: code,
        leaf: signed.leaf,
        account: target,
        nonce: after.nonce,
        nextLeaf: after.nextLeaf,
        root: after.root,
      }),
    );
    return 0;
  }
  io.out(`Relayed: ${title}.`);
  io.out(`Check code ${code}, signed with key #${signed.leaf}.`);
  io.out(`Transaction: ${outcome.hash}`);
  io.out(`Gas used: ${outcome.gasUsed}`);
  if (signed.request.action.kind === 'rotate') io.out(`The account now trusts root ${after.root}.`);
  io.out(`Account ${shown(target)} is at nonce ${after.nonce}, next key #${after.nextLeaf}.`);
  return 0;
}
