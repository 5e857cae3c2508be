// `tavu deploy-factory`: places the account implementation and its factory on the chain through
// the CREATE2 deployment proxy, at the addresses `tavu addresses` computes offline.

import { concat, fromHex, toHex } from '../sdk/src/index.js';
import { parse } from './args.js';
import { DEPLOYMENT_PROXY, SALT, deployments } from './addresses.js';
import { contractCode, runtimeCode } from './contract-code.js';
import { relayer, withChain } from './chain.js';
import { refuse } from './errors.js';
import { shown } from './format.js';

export const HELP = `Usage: tavu deploy-factory [--json] [--rpc URL]

Places the account implementation and its factory on the chain, through the CREATE2 deployment
proxy at ${shown(DEPLOYMENT_PROXY)}, at the addresses tavu addresses prints: they are the
same on every chain. What is already there is checked and left alone. The relayer pays
(TAVU_RELAYER_KEY, or the chain's first development account on this computer). Then enter both
addresses in Quorvel under Settings, Custom addresses.

  --json     print the addresses as JSON
  --rpc URL  the chain's JSON-RPC address (default http://127.0.0.1:8545)

Example:
  tavu deploy-factory --rpc https://rpc.example.org
`;

const OPTIONS = { json: { type: 'boolean', default: false }, rpc: { type: 'string' } };

/** Runs `tavu deploy-factory` with `args`. */
export async function run(args, io) {
  const { values } = parse('deploy-factory', args, OPTIONS, 0, 'no argument besides its options');
  const planned = await deployments();
  const { TavuAccount, TavuFactory } = await contractCode();
  const implementationAt = planned.implementation.address;
  const expected = {
    implementation: runtimeCode(TavuAccount, implementationAt),
    factory: runtimeCode(TavuFactory, implementationAt),
  };

  const placed = await withChain(values.rpc, async (conn) => {
    if ((await conn.provider.getCode(DEPLOYMENT_PROXY)) === '0x') {
      throw refuse(
        `Chain ${conn.chainId} has no CREATE2 deployment proxy at ${shown(DEPLOYMENT_PROXY)}, so nothing was sent.`,
      );
    }
    const done = {};
    for (const name of ['implementation', 'factory']) {
      const { address, initCode } = planned[name];
      let code = await conn.provider.getCode(address);
      if (code === '0x') {
        const signer = await relayer(conn);
        const tx = await signer.sendTransaction({
          to: DEPLOYMENT_PROXY,
          data: toHex(concat(fromHex(SALT), fromHex(initCode))),
        });
        await tx.wait();
        code = await conn.provider.getCode(address);
        done[name] = tx.hash;
      }
      if (code.toLowerCase() !== expected[name]) {
        throw refuse(`The code at ${shown(address)} is not this version's account ${name}.`);
      }
    }
    return { chainId: conn.chainId, sent: done };
  });

  const { factory, implementation } = planned;
  if (values.json) {
    io.out(JSON.stringify({ factory: factory.address, implementation: implementation.address }));
  } else {
    io.out(`Factory:         ${factory.address}`);
    io.out(`Implementation:  ${implementation.address}`);
  }
  for (const name of ['implementation', 'factory']) {
    const hash = placed.sent[name];
    io.err(
      hash
        ? `Placed the ${name} on chain ${placed.chainId} (transaction ${hash}).`
        : `The ${name} was already on chain ${placed.chainId}.`,
    );
  }
  return 0;
}
