// `tavu status`: what the chain holds for an account.

import { ETH, toJson } from '../sdk/src/index.js';
import { addressArg, parse } from './args.js';
import { readStatus, withChain } from './chain.js';
import { eth, shortWord, shown, utc } from './format.js';

export const HELP = `Usage: tavu status <account> [--json] [--rpc URL]

Shows what the chain holds for an account: its tree root, the next key and the keys left, the
nonce, the guardians with their votes and any recovery under way, the agents' allowances and the
balance, and whether its code is the account proxy of this tavu's account implementation.

  --json     print it as JSON (big integers as {"$big": "<digits>"})
  --rpc URL  the chain's JSON-RPC address (default http://127.0.0.1:8545)

Example:
  tavu status 0x5FbDB2315678afecb367f032d93F642f64180aa3
`;

const OPTIONS = { json: { type: 'boolean', default: false }, rpc: { type: 'string' } };

const amount = (token, units) => (token === ETH ? eth(units) : `${units} units of ${shown(token)}`);

function codeLine({ proxy, implementation, expected }) {
  if (expected) return `Code:         account proxy of implementation ${shown(implementation)}`;
  if (proxy) {
    return `Code:         Warning: a proxy of ${shown(implementation)}, which does not hold this version's account implementation.`;
  }
  return 'Code:         Warning: not the account proxy that the factory creates.';
}

/** The status as lines of text. */
function statusLines(address, s, chainId) {
  const lines = [
    `Account:      ${shown(address)} on chain ${chainId}`,
    codeLine(s.code),
    `Tree root:    ${s.root}`,
    `Public seed:  ${s.pubSeed}`,
    `Next key:     #${s.nextLeaf} (${(1024 - s.nextLeaf).toLocaleString('en-US')} of 1,024 keys left)`,
    `Nonce:        ${s.nonce}`,
    `Balance:      ${eth(s.balance)}`,
  ];
  const off = s.guardians.every((g) => g === ETH);
  lines.push(`Guardians:    ${off ? 'none' : s.guardians.map(shown).join(', ')}`);
  for (const { guardian, proposal } of s.votes) {
    const what =
      proposal === s.recovery?.proposal
        ? 'the recovery under way'
        : `a recovery (proposal ${shortWord(proposal)})`;
    lines.push(`Vote:         ${shown(guardian)} supports ${what}`);
  }
  if (s.recovery) {
    lines.push(
      `Recovery:     to root ${s.recovery.newRoot}, started, can finish from ${utc(s.recovery.readyAt)}`,
    );
  }
  if (s.allowances.length === 0) lines.push('Allowances:   none');
  for (const a of s.allowances) {
    lines.push(
      `Allowance:    ${shown(a.agent)} may spend ${amount(a.token, a.dailyCap)} a day until ${utc(a.endTime)}` +
        ` (${amount(a.token, a.spentToday)} today) to ${a.payees.map(shown).join(', ') || 'nobody'}`,
    );
  }
  return lines;
}

/** Runs `tavu status` with `args`. */
export async function run(args, io) {
  const { values, positionals } = parse('status', args, OPTIONS, 1, 'one account address');
  const address = addressArg(positionals[0], 'The account');
  const { status, chainId } = await withChain(values.rpc, async (conn) => ({
    status: await readStatus(conn, address),
    chainId: conn.chainId,
  }));
  if (values.json) {
    io.out(toJson({ account: address, chainId, ...status }));
  } else {
    io.out(statusLines(address, status, chainId).join('\n'));
  }
  return 0;
}
