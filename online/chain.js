// The chain as `tavu` sees it: the connection (JSON-RPC through ethers), the relayer that pays for
// relays, and what the account contract and its factory tell.

import { Contract, JsonRpcProvider, Network, Wallet } from 'ethers';
import { checksumAddress } from '../sdk/src/index.js';
import { contractCode, runtimeCode } from './contract-code.js';
import { EXIT, UserError, refuse, usage } from './errors.js';

/** The local chain that scripts/local-chain starts. */
export const DEFAULT_RPC = 'http://127.0.0.1:8545';

const ACCOUNT_ERRORS = [
  'error AlreadyInitialized()',
  'error ZeroRoot()',
  'error Expired(uint256 deadline, uint256 timestamp)',
  'error LeafOutOfRange(uint256 leaf)',
  'error LeafAlreadyUsed(uint256 nextLeaf, uint256 leaf)',
  'error KeyReservedForRotation(uint256 leaf)',
  'error InvalidSignature(uint256 nonce, uint256 leaf)',
  'error CallFailed(uint256 index, bytes reason)',
  'error InsufficientGasForCall(uint256 index, uint256 gasLimit)',
  'error GasLimitExceeded(uint256 index, uint256 gasLimit)',
  'error GasLimitAboveBlock(uint256 gasLimit, uint256 blockGasLimit)',
  'error RootAlreadyTrusted(bytes32 root)',
  'error BadGuardians(address g0, address g1, address g2)',
];

/** What `tavu` calls and reads of an account; each entry is checked against the compiled contract. */
export const ACCOUNT_ABI = [
  'function root() view returns (bytes32)',
  'function pubSeed() view returns (bytes32)',
  'function nonce() view returns (uint256)',
  'function nextLeaf() view returns (uint256)',
  'function trusted(bytes32 root_) view returns (bool)',
  'function guardians() view returns (address[3])',
  'function support() view returns (bytes32[3] proposals)',
  'function recovery() view returns (bytes32 newRoot, bytes32 newPubSeed, uint256 startedAt)',
  'function proposalOf(bytes32 newRoot, bytes32 newPubSeed) pure returns (bytes32)',
  'function allowances() view returns (tuple(address agent, address token, uint256 dailyCap, uint256 endTime, uint256 spentToday, address[] payees)[] list)',
  'function RECOVERY_DELAY() view returns (uint256)',
  'event Authorized(uint8 indexed kind, uint256 indexed nonce, uint256 leaf, bytes32 digest)',
  ...ACCOUNT_ERRORS,
];

/** What `tavu` calls of the factory. */
export const FACTORY_ABI = [
  'function implementation() view returns (address)',
  'function predict(bytes32 root, bytes32 pubSeed) view returns (address)',
  'function createAccount(bytes32 root, bytes32 pubSeed) payable returns (address account)',
  'event AccountCreated(address indexed account, bytes32 root, bytes32 pubSeed)',
  'error AccountExists(address account)',
  'error CreateFailed(address account)',
];

const LOOPBACK = /^(localhost|127(\.\d{1,3}){3}|\[::1\])$/;
const PRIVATE_KEY = /^(0x)?[0-9a-fA-F]{64}$/;

function unreachable(url) {
  return new UserError(
    `Cannot reach a chain at ${url}. Start one with scripts/local-chain, or give its address with --rpc.`,
    EXIT.UNREACHABLE,
  );
}

// The first call goes without ethers: its provider would keep retrying a node that is not there.
async function chainIdAt(url) {
  let response;
  try {
    response = await fetch(url, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'eth_chainId', params: [] }),
      signal: AbortSignal.timeout(10_000),
    });
  } catch {
    throw unreachable(url);
  }
  const body = await response.json().catch(() => null);
  if (!response.ok || typeof body?.result !== 'string' || !/^0x[0-9a-f]+$/i.test(body.result)) {
    throw new UserError(
      `The address ${url} does not answer as an Ethereum node.`,
      EXIT.UNREACHABLE,
    );
  }
  return Number(BigInt(body.result));
}

/**
 * Connects to the node at `url`: { url, chainId, provider, local } where `local` is true for a
 * node on this computer. Fails with one sentence when the address is wrong or nothing answers.
 */
export async function connect(url = DEFAULT_RPC) {
  let parsed;
  try {
    parsed = new URL(url);
  } catch {
    throw usage(`--rpc must be a web address such as ${DEFAULT_RPC}.`);
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') {
    throw usage(`--rpc must be an http or https address such as ${DEFAULT_RPC}.`);
  }
  const chainId = await chainIdAt(url);
  const network = Network.from(chainId);
  // No answer from ethers' cache: a repeated estimate must see the chain as it is now.
  const provider = new JsonRpcProvider(url, network, { staticNetwork: network, cacheTimeout: -1 });
  return { url, chainId, provider, local: LOOPBACK.test(parsed.hostname) };
}

/** Runs `work` against the connection and closes it afterwards; a lost node becomes one sentence. */
export async function withChain(url, work) {
  const conn = await connect(url);
  try {
    return await work(conn);
  } catch (error) {
    if (error instanceof UserError) throw error;
    if (isNetworkFailure(error)) throw unreachable(url);
    if (error?.code === 'INSUFFICIENT_FUNDS') {
      throw refuse('The relayer has too little ether to pay for the transaction.');
    }
    throw error;
  } finally {
    conn.provider.destroy();
  }
}

function isNetworkFailure(error) {
  const code = error?.code ?? error?.error?.code;
  return ['ECONNREFUSED', 'ECONNRESET', 'NETWORK_ERROR', 'TIMEOUT', 'SERVER_ERROR'].includes(code);
}

/**
 * The signer that pays for relays: the key in TAVU_RELAYER_KEY, or on a chain on this computer
 * its first development account. The key never comes from the command line.
 */
export async function relayer(conn) {
  const key = process.env.TAVU_RELAYER_KEY;
  if (key !== undefined && key !== '') {
    if (!PRIVATE_KEY.test(key.trim())) {
      throw usage('TAVU_RELAYER_KEY must be a private key: 64 hexadecimal digits.');
    }
    return new Wallet(key.trim().replace(/^(0x)?/, '0x'), conn.provider);
  }
  const accounts = conn.local ? await conn.provider.send('eth_accounts', []) : [];
  if (accounts.length === 0) {
    throw usage(
      `Set TAVU_RELAYER_KEY to the private key of a funded account on chain ${conn.chainId}.`,
    );
  }
  return conn.provider.getSigner(accounts[0]);
}

/** The latest block's time in seconds since 1970: the clock the contract checks deadlines by. */
export async function chainTime(conn) {
  const block = await conn.provider.getBlock('latest');
  return block.timestamp;
}

/** Fails with one sentence unless `address` holds contract code. */
export async function requireCode(conn, address, what) {
  const code = await conn.provider.getCode(address);
  if (code === '0x') {
    throw refuse(`There is no ${what} at ${checksumAddress(address)} on chain ${conn.chainId}.`);
  }
}

/** The account contract at `address`, read-only. */
export function accountContract(conn, address, runner = conn.provider) {
  return new Contract(address, ACCOUNT_ABI, runner);
}

/** The factory at `address`. */
export function factoryContract(conn, address, runner = conn.provider) {
  return new Contract(address, FACTORY_ABI, runner);
}

async function notAnAccount(conn, address, read) {
  try {
    return await read();
  } catch (error) {
    if (error?.code === 'CALL_EXCEPTION' || error?.code === 'BAD_DATA') {
      throw refuse(`The contract at ${checksumAddress(address)} is not a Tavu account.`);
    }
    throw error;
  }
}

/**
 * What a request and a relay need of an account: { root, pubSeed, nonce, nextLeaf } (nonce and
 * next key as numbers). Fails when there is no account contract at the address.
 */
export async function readKeys(conn, address) {
  await requireCode(conn, address, 'account contract');
  const c = accountContract(conn, address);
  return notAnAccount(conn, address, async () => {
    const [root, pubSeed, nonce, nextLeaf] = await Promise.all([
      c.root(),
      c.pubSeed(),
      c.nonce(),
      c.nextLeaf(),
    ]);
    return { root, pubSeed, nonce: Number(nonce), nextLeaf: Number(nextLeaf) };
  });
}

// The EIP-1167 proxy's code, which the factory gives every account: it hands each call on to the
// implementation whose address it holds.
const PROXY = /^0x363d3d373d3d3d363d73([0-9a-f]{40})5af43d82803e903d91602b57fd5bf3$/;

/**
 * What code an account runs: { proxy, implementation, expected }, where `proxy` says the code is
 * the factory's proxy, `implementation` is the address it hands calls to (null when not a proxy),
 * and `expected` says that address holds this tavu's own account implementation.
 */
export async function readCode(conn, address) {
  const match = PROXY.exec((await conn.provider.getCode(address)).toLowerCase());
  if (!match) return { proxy: false, implementation: null, expected: false };
  const implementation = `0x${match[1]}`;
  const [code, { TavuAccount }] = await Promise.all([
    conn.provider.getCode(implementation),
    contractCode(),
  ]);
  const expected = code.toLowerCase() === runtimeCode(TavuAccount, implementation);
  return { proxy: true, implementation, expected };
}

/** Everything `tavu status` shows of an account. */
export async function readStatus(conn, address) {
  const keys = await readKeys(conn, address);
  const c = accountContract(conn, address);
  return notAnAccount(conn, address, async () => {
    const [code, guardians, support, recovery, allowances, balance, delay] = await Promise.all([
      readCode(conn, address),
      c.guardians(),
      c.support(),
      c.recovery(),
      c.allowances(),
      conn.provider.getBalance(address),
      c.RECOVERY_DELAY(),
    ]);
    const ZERO = `0x${'0'.repeat(64)}`;
    return {
      ...keys,
      code,
      guardians: [...guardians].map((g) => g.toLowerCase()),
      votes: [...guardians]
        .map((guardian, i) => ({ guardian: guardian.toLowerCase(), proposal: support[i] }))
        .filter((v) => v.proposal !== ZERO),
      recovery:
        recovery.startedAt === 0n
          ? null
          : {
              newRoot: recovery.newRoot,
              newPubSeed: recovery.newPubSeed,
              proposal: await c.proposalOf(recovery.newRoot, recovery.newPubSeed),
              startedAt: Number(recovery.startedAt),
              readyAt: Number(recovery.startedAt + delay),
            },
      allowances: allowances.map((a) => ({
        agent: a.agent.toLowerCase(),
        token: a.token.toLowerCase(),
        dailyCap: a.dailyCap,
        endTime: Number(a.endTime),
        spentToday: a.spentToday,
        payees: [...a.payees].map((p) => p.toLowerCase()),
      })),
      balance,
    };
  });
}
