// A local chain for one suite of tests, with the account contracts in place, and the steps the
// tests share: key trees, accounts, requests signed by the formats library, relays, reverts.

import { after, before } from 'node:test';
import { Contract, ContractFactory, Interface, JsonRpcProvider, Network } from 'ethers';
import { compileContracts } from '../../contracts/build.js';
import { LOCAL_CHAIN_ID, startLocalChain } from '../../online/local-chain.js';
import {
  buildLevels,
  fromHex,
  HEIGHT,
  keccak,
  leafHash,
  pubSeedOf,
  relayCalldata,
  signRequest,
  toHex,
  utf8,
} from '../../sdk/src/index.js';

/** One ether in wei. */
export const ETHER = 10n ** 18n;

/**
 * A key tree of `seed` for `id` whose first `real` leaves, and those listed in `also`, are the
 * seed's own keys and whose other leaves are filler: the contract sees only a root and paths, and
 * building all 1,024 keys in JavaScript would take half a minute a tree.
 */
export function testTree(seed, id = { account: 0, generation: 0 }, real = 8, also = []) {
  const leaves = Array.from({ length: 1024 }, (_, i) =>
    i < real || also.includes(i)
      ? leafHash(seed, id, i)
      : keccak(utf8(`filler ${id.account}/${id.generation}/${i}`)),
  );
  const levels = buildLevels(leaves);
  return { id, pubSeed: toHex(pubSeedOf(seed, id)), root: toHex(levels[HEIGHT][0]), levels };
}

/**
 * The least gas a transaction with call data `data` is charged (EIP-7623): 21,000 and 10 a token,
 * where a zero octet is one token and any other octet four.
 */
export function calldataFloor(data) {
  const bytes = fromHex(data);
  const zeros = bytes.filter((b) => b === 0).length;
  return 21_000n + 10n * BigInt(zeros + 4 * (bytes.length - zeros));
}

/** A 32-octet seed made from a short label, so that each test's keys are its own. */
export const seedOf = (label) => keccak(utf8(`test seed ${label}`));

/**
 * Starts a local chain with the contracts in place (none with `fork: false`): { url, provider,
 * contracts, signer(i), factory, implementation, iface (the contracts' errors), close() }.
 */
export async function openChain({ fork = true } = {}) {
  const started = await startLocalChain({ port: 0, fork });
  const network = Network.from(LOCAL_CHAIN_ID);
  const provider = new JsonRpcProvider(started.url, network, {
    staticNetwork: network,
    cacheTimeout: -1,
  });
  const contracts = await compileContracts();
  return {
    ...started,
    provider,
    contracts,
    signer: (i) => provider.getSigner(i),
    factory: new Contract(started.factory, contracts.TavuFactory.abi, await provider.getSigner(0)),
    iface: new Interface(
      [...contracts.TavuAccount.abi, ...contracts.TavuFactory.abi].filter(
        (f) => f.type === 'error',
      ),
    ),
    async close() {
      provider.destroy();
      await started.stop();
    },
  };
}

/**
 * A local chain for the suite's tests: started before them, stopped after them. The object is
 * filled in with what `openChain` gives once the chain runs.
 */
export function useChain(options) {
  const chain = {};
  before(async () => Object.assign(chain, await openChain(options)));
  after(() => chain.close?.());
  return chain;
}

/** Creates the account of `tree` with `fund` wei; returns its address. */
export async function createAccount(chain, tree, fund = 10n * ETHER) {
  const address = await chain.factory.predict(tree.root, tree.pubSeed);
  await (await chain.factory.createAccount(tree.root, tree.pubSeed, { value: fund })).wait();
  return address.toLowerCase();
}

/** The account contract at `address`, called from development account `i`. */
export async function accountAt(chain, address, i = 0) {
  return new Contract(address, chain.contracts.TavuAccount.abi, await chain.signer(i));
}

/** Deploys the compiled contract `name` with `args` from development account 0. */
export async function deploy(chain, name, ...args) {
  const { abi, bytecode } = chain.contracts[name];
  const contract = await new ContractFactory(abi, bytecode, await chain.signer(0)).deploy(...args);
  await contract.waitForDeployment();
  return contract;
}

/** Deploys a test token and returns it. */
export const deployToken = (chain) => deploy(chain, 'TestToken');

/** The latest block's time in seconds. */
export async function chainNow(chain) {
  return (await chain.provider.getBlock('latest')).timestamp;
}

/** Moves the chain's clock forward by `seconds` and mines a block. */
export async function advance(chain, seconds) {
  await chain.provider.send('evm_increaseTime', [seconds]);
  await chain.provider.send('evm_mine', []);
}

/**
 * A request for `action` made from the account's state on the chain, as `tavu nonce` makes it;
 * `change` overrides fields (a wrong nonce, a deadline in the past).
 */
export async function requestFor(chain, address, action, change = {}) {
  const account = await accountAt(chain, address);
  return {
    v: 1,
    chainId: LOCAL_CHAIN_ID,
    account: address,
    root: await account.root(),
    nonce: Number(await account.nonce()),
    nextLeaf: Number(await account.nextLeaf()),
    deadline: (await chainNow(chain)) + 600,
    action,
    ...change,
  };
}

/** Signs `request` with leaf `leaf` of `tree`, made from `seed`. */
export function sign(seed, tree, request, leaf) {
  return signRequest(seed, tree.id, tree, request, leaf);
}

/**
 * Relays a signed result from development account 0; resolves with the receipt. The gas is
 * estimated first, so a relay the account refuses rejects with the contract's error.
 */
export async function relay(chain, signed) {
  const from = await chain.signer(0);
  const tx = { to: signed.request.account, data: relayCalldata(signed) };
  const gasLimit = await from.estimateGas(tx);
  return (await from.sendTransaction({ ...tx, gasLimit })).wait();
}

/**
 * Sends a signed result from development account 0 with exactly `gasLimit` gas, whatever the
 * node estimates; resolves with the receipt, mined whether the relay succeeded or reverted.
 */
export async function relayWithGas(chain, signed, gasLimit) {
  const from = await chain.signer(0);
  const tx = { to: signed.request.account, data: relayCalldata(signed), gasLimit };
  const sent = await from.sendTransaction(tx);
  return receiptOf(chain, sent.hash);
}

/**
 * The receipt of transaction `hash`, reverted or not, asked for until the chain has one. (The
 * provider's own wait can miss a block mined before it starts listening, and then waits for
 * another that a quiet test chain never mines.)
 */
export async function receiptOf(chain, hash) {
  for (let tries = 0; tries < 1_500; tries++) {
    const receipt = await chain.provider.getTransactionReceipt(hash);
    if (receipt) return receipt;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  throw new Error(`transaction ${hash} was not mined`);
}

/** The name and values of the custom error a call or transaction reverted with. */
export async function revertOf(chain, promise) {
  try {
    await promise;
  } catch (error) {
    const data = error?.data ?? error?.info?.error?.data;
    const parsed = typeof data === 'string' ? chain.iface.parseError(data) : null;
    if (!parsed) throw error;
    return { name: parsed.name, args: parsed.args.toArray() };
  }
  throw new Error('it did not revert');
}
