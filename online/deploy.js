// `tavu deploy`: creates an account for a first key tree through a test network's factory, at
// the address the signer predicts for it, and funds it.

import { NETWORKS, parseUnits, predictAccount } from '../sdk/src/index.js';
import { parse, wordArg } from './args.js';
import { factoryContract, relayer, requireCode, withChain } from './chain.js';
import { refuse, usage } from './errors.js';
import { readCardArg } from './files.js';
import { eth, shown } from './format.js';
import { deployments } from './addresses.js';

export const HELP = `Usage: tavu deploy --card FILE|FRAMES [--fund ETH] [--real-chain] [--rpc URL]
       tavu deploy --root ROOT --pub-seed SEED [--fund ETH] [--network ID] [--real-chain] [--rpc URL]

Creates the account of a first key tree through the network's account factory, at the address
Quorvel predicts, and funds it from the relayer (TAVU_RELAYER_KEY, or the chain's first
development account on this computer). The tree comes from the account card that Quorvel's
Accounts screen saves or shows, or from its root and public seed. The factory is the card's
network's; without a card, the network's, or on a chain no network names, the one tavu
deploy-factory placed there. For test chains: a chain that is neither on this computer nor a
test network (one whose chain id no real network shares) is refused unless --real-chain is
given.

  --card FILE|FRAMES  the account card: the file Quorvel saved, or the frames of its QR code as
                      text
  --root ROOT         the tree root, 0x and 64 hexadecimal digits
  --pub-seed SEED     the public seed, 0x and 64 hexadecimal digits
  --fund ETH          ether sent to the new account (default 1)
  --network ID        the network whose factory is used (default the first with one on this chain)
  --real-chain        create and fund the account even on a chain not known to be for tests
  --rpc URL           the chain's JSON-RPC address (default http://127.0.0.1:8545)

Examples:
  tavu deploy --card tavu-account-5fbdb231.json
  tavu deploy --root 0x9a3f...e1 --pub-seed 0x44c0...7b --fund 2.5
`;

const OPTIONS = {
  card: { type: 'string' },
  root: { type: 'string' },
  'pub-seed': { type: 'string' },
  fund: { type: 'string', default: '1' },
  network: { type: 'string' },
  'real-chain': { type: 'boolean', default: false },
  rpc: { type: 'string' },
};

async function networkFor(conn, id) {
  const { chainId } = conn;
  if (id !== undefined) {
    const named = NETWORKS.find((n) => n.id === id);
    if (!named)
      throw usage(
        `There is no network ${id}; the networks are ${NETWORKS.map((n) => n.id).join(', ')}.`,
      );
    if (!named.factory) throw refuse(`${named.name} has no account factory yet.`);
    if (named.chainId !== chainId) {
      throw refuse(
        `${named.name} is chain ${named.chainId}, but the chain given is chain ${chainId}.`,
      );
    }
    return named;
  }
  // The networks that name a factory on this chain, then a chain of the user's own: the factory
  // that tavu deploy-factory placed. The first whose factory is there.
  const { factory, implementation } = await deployments();
  const candidates = [
    ...NETWORKS.filter((n) => n.factory && n.chainId === chainId),
    {
      name: `Chain ${chainId}`,
      test: false,
      factory: factory.address.toLowerCase(),
      implementation: implementation.address.toLowerCase(),
    },
  ];
  for (const candidate of candidates) {
    if ((await conn.provider.getCode(candidate.factory)) !== '0x') return candidate;
  }
  throw refuse(
    `There is no account factory on chain ${chainId}. Place one with tavu deploy-factory.`,
  );
}

// The network a card names, on the chain given.
function cardNetwork(card, where, conn) {
  if (card.chainId !== conn.chainId) {
    throw refuse(
      `The account card in ${where} is for chain ${card.chainId}, but the chain at ${conn.url} is chain ${conn.chainId}.`,
    );
  }
  // A test network only when a test network of the program names this factory.
  const named = NETWORKS.find(
    (n) => n.chainId === card.chainId && n.factory.toLowerCase() === card.factory,
  );
  return { factory: card.factory, implementation: card.implementation, test: !!named?.test };
}

/**
 * The first tree to create the account of, { root, pubSeed }, and the card it comes from (null
 * for --root and --pub-seed). A card of a network without a factory is refused here, before any
 * chain is asked.
 */
function treeToCreate(values) {
  if (values.card === undefined) {
    return {
      root: wordArg(values.root, '--root'),
      pubSeed: wordArg(values['pub-seed'], '--pub-seed'),
      card: null,
    };
  }
  if ([values.root, values['pub-seed'], values.network].some((v) => v !== undefined)) {
    throw usage(
      '--card takes the place of --root, --pub-seed and --network. See tavu deploy --help.',
    );
  }
  const { card, where } = readCardArg(values.card);
  if (card.factory === '') {
    const name =
      NETWORKS.find((n) => n.chainId === card.chainId && !n.factory)?.name ??
      `chain ${card.chainId}`;
    throw refuse(
      `The account card in ${where} is for ${name}, which has no account factory yet. Choose a network with a factory in Quorvel's Settings, then save the card again.`,
    );
  }
  return { root: card.firstRoot, pubSeed: card.firstPubSeed, card, where };
}

/** Runs `tavu deploy` with `args`. */
export async function run(args, io) {
  const { values } = parse('deploy', args, OPTIONS, 0, 'no argument besides its options');
  const { root, pubSeed, card, where } = treeToCreate(values);
  let fund;
  try {
    fund = parseUnits(values.fund, 18);
  } catch {
    throw usage('--fund must be an amount of ether such as 1 or 0.25.');
  }

  const made = await withChain(values.rpc, async (conn) => {
    const network = card ? cardNetwork(card, where, conn) : await networkFor(conn, values.network);
    // Creating and funding an account spends the relayer's ether: only on a chain on this
    // computer or a test network, unless asked in so many words. A test network whose chain id
    // a real network shares (a fork of it) vouches for nothing when reached elsewhere.
    const forkOfReal = NETWORKS.some((n) => !n.test && n.chainId === conn.chainId);
    if (!conn.local && !(network.test && !forkOfReal) && !values['real-chain']) {
      throw refuse(
        `Chain ${conn.chainId} at ${conn.url} is neither on this computer nor a test network, so no account was created. Pass --real-chain to create and fund one there.`,
      );
    }
    const address = predictAccount(network.factory, network.implementation, root, pubSeed);
    await requireCode(conn, network.factory, 'account factory');
    const factory = factoryContract(conn, network.factory, await relayer(conn));
    const implementation = await factory.implementation();
    if (implementation.toLowerCase() !== network.implementation.toLowerCase()) {
      throw refuse(
        `The factory at ${shown(network.factory)} makes accounts of ${shown(implementation)}, not of ${shown(network.implementation)}.`,
      );
    }
    if ((await conn.provider.getCode(address)) !== '0x') {
      throw refuse(`The account ${address} already exists.`);
    }
    const tx = await factory.createAccount(root, pubSeed, { value: fund });
    const receipt = await tx.wait();
    const created = receipt.logs
      .map((log) => factory.interface.parseLog(log))
      .find((event) => event?.name === 'AccountCreated');
    if (created?.args.account.toLowerCase() !== address.toLowerCase()) {
      throw refuse(`The factory did not create the account at the predicted address ${address}.`);
    }
    return { address, hash: tx.hash, chainId: conn.chainId };
  });

  io.out(made.address);
  io.err(
    `Created account ${made.address} on chain ${made.chainId} with ${eth(fund)} (transaction ${made.hash}).`,
  );
  return 0;
}
