// `tavu nonce`: reads what the signer must know from the chain and makes the request for it.

import { writeFileSync } from 'node:fs';
import {
  actionDigest,
  checkCode,
  LEAVES,
  NETWORKS,
  packRequest,
  relayAboveBlock,
  toFrames,
  toJson,
} from '../sdk/src/index.js';
import { addressArg, parse, wholeArg } from './args.js';
import { chainTime, readKeys, withChain } from './chain.js';
import { refuse } from './errors.js';
import { readAction } from './files.js';
import { cheapestDeadline, WINDOW_MINUTES } from './deadline.js';
import { utc } from './format.js';

export const HELP = `Usage: tavu nonce <account> [--action FILE] [--deadline MINUTES] [--out FILE] [--no-qr] [--rpc URL]

Reads the account's tree root, nonce and next key from the chain and makes a request for the
signer. The request is written to a file (JSON), printed on standard output as QR frames, one a
line, to paste into Quorvel's Sign screen, and shown in the terminal as an animated QR code
until Ctrl-C.

A request with an action comes with its check code: the code Quorvel's review shows when it signs
with the chain's next key. A different code there means the request was changed on the way, or
Quorvel chose a later key; the review says which key it uses.

  --action FILE       the action to sign, as JSON; without it the signer chooses
  --deadline MINUTES  how long the signature stays valid; without it, between 30 and 90
                      minutes: the deadline whose signature is cheapest to check on the chain
  --out FILE          where the request goes (default tavu-request-<account>-n<nonce>.json)
  --no-qr             no QR code in the terminal
  --rpc URL           the chain's JSON-RPC address (default http://127.0.0.1:8545)

Example:
  tavu nonce 0x5FbDB2315678afecb367f032d93F642f64180aa3 --action send.json
`;

const OPTIONS = {
  action: { type: 'string' },
  deadline: { type: 'string' },
  out: { type: 'string' },
  'no-qr': { type: 'boolean', default: false },
  rpc: { type: 'string' },
};

/**
 * The check code the signer shows for the request when it signs with the chain's next key; a
 * request without an action has none, since the signer composes the action.
 */
function checkCodeLine(request) {
  if (request.action === null) return 'No check code: Quorvel composes the action itself.';
  const code = checkCode(actionDigest(request, request.nextLeaf));
  return `Check code ${code}, if signed with key #${request.nextLeaf}.`;
}

/**
 * The deadline of a request made at `now` (seconds), with the line that says how it was chosen
 * (null for one the user gave as `minutes`): without it, the cheapest of the window, or its
 * start for a request without an action, whose digest the signer alone will know.
 */
function chooseDeadline(request, now, minutes) {
  if (minutes !== null) return { deadline: now + minutes * 60, line: null };
  const [from, to] = WINDOW_MINUTES;
  if (request.action === null) {
    return {
      deadline: now + from * 60,
      line: `Deadline ${from} minutes ahead: without an action there is no digest to choose it by.`,
    };
  }
  const chosen = cheapestDeadline(request, now + from * 60, now + to * 60);
  return {
    deadline: chosen.deadline,
    line: `Deadline chosen among the ${chosen.candidates} seconds ${from} to ${to} minutes ahead: the one whose signature takes the fewest steps (${chosen.steps}) to check on the chain.`,
  };
}

/**
 * The most gas one transaction can use on the chain: what its latest block holds, but no more
 * than the figure of the real network of its chain id, which the signer holds too (an Arbitrum
 * chain such as Robinhood Chain reports blocks of 2^50 gas, a placeholder).
 */
async function blockGas(conn) {
  const reported = (await conn.provider.getBlock('latest')).gasLimit;
  const known = NETWORKS.find((n) => !n.test && n.chainId === conn.chainId)?.blockGasLimit;
  return known !== undefined && BigInt(known) < reported ? BigInt(known) : reported;
}

/** Runs `tavu nonce` with `args`; `io` carries the output streams and the QR player. */
export async function run(args, io) {
  const { values, positionals } = parse('nonce', args, OPTIONS, 1, 'one account address');
  const account = addressArg(positionals[0], 'The account');
  const minutes =
    values.deadline === undefined ? null : wholeArg(values.deadline, '--deadline', 1, 10_080);
  // The action is read before the chain is asked anything: a bad file costs no round trip.
  const action = values.action === undefined ? null : readAction(values.action);

  const { request, chose } = await withChain(values.rpc, async (conn) => {
    const keys = await readKeys(conn, account);
    if (keys.nextLeaf >= LEAVES) {
      throw refuse('Every key of this tree is used on the chain. Only the guardians can move it.');
    }
    // A chain whose clock runs ahead (a test chain moved forward) decides by its own time.
    const now = Math.max(Math.floor(Date.now() / 1000), await chainTime(conn));
    const made = {
      v: 1,
      chainId: conn.chainId,
      account,
      root: keys.root,
      nonce: keys.nonce,
      nextLeaf: keys.nextLeaf,
      deadline: 0,
      action,
    };
    const { deadline, line } = chooseDeadline(made, now, minutes);
    // The relay's call data holds the deadline, so the gas is counted once it is chosen.
    if (action?.gasLimit !== undefined) {
      const above = relayAboveBlock({ ...made, deadline }, await blockGas(conn));
      if (above) {
        throw refuse(
          `No transaction can carry the signed gas of ${action.gasLimit}: relaying it takes up to ${above.need} gas, and a block of this chain holds ${above.blockGas}. Sign less gas.`,
        );
      }
    }
    return { request: { ...made, deadline }, chose: line };
  });

  const frames = toFrames(packRequest(request));
  const file = values.out ?? `tavu-request-${account.slice(2, 10)}-n${request.nonce}.json`;
  writeFileSync(file, `${toJson(request)}\n`);
  io.out(frames.join('\n'));
  const code = checkCodeLine(request);
  io.err(
    `Request for nonce ${request.nonce}, key #${request.nextLeaf} next on the chain, valid until ${utc(request.deadline)}, written to ${file}.`,
  );
  if (chose) io.err(chose);
  io.err(code);
  if (!values['no-qr'] && io.player) await io.player(frames, code);
  return 0;
}
