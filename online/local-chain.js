// A local test chain for the online side: anvil from npm on chain id 4663, with the account
// implementation and factory placed at the addresses the "fork" network names, so that requests
// made against it pass the signer's checks unchanged and accounts land where the signer predicts.

import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { ContractFactory, JsonRpcProvider, Network, toBeHex } from 'ethers';
import { NETWORKS } from '../sdk/src/index.js';
import { contractCode, runtimeCode } from './contract-code.js';

/** The chain id of the local chain: the "fork" network's. */
export const LOCAL_CHAIN_ID = 4663;

const FORK = NETWORKS.find((n) => n.id === 'fork');
const ARCH = { x64: 'amd64', arm64: 'arm64' };
const START_MS = 30_000;
const RELAYER_ETHER = 10n ** 22n;

function anvilBinary() {
  const require = createRequire(import.meta.url);
  const pkg = `@foundry-rs/anvil-${process.platform}-${ARCH[process.arch] ?? process.arch}`;
  const name = process.platform === 'win32' ? 'anvil.exe' : 'anvil';
  return join(dirname(require.resolve(`${pkg}/package.json`)), 'bin', name);
}

// Starts anvil and resolves with its address once it listens; port 0 lets the system choose.
function startAnvil(host, port) {
  const child = spawn(
    anvilBinary(),
    [
      ...['--host', host, '--port', String(port), '--chain-id', String(LOCAL_CHAIN_ID)],
      // Blocks as large as the signer takes the network's to be.
      ...['--gas-limit', String(FORK.blockGasLimit)],
    ],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let output = '';
  return new Promise((resolve, reject) => {
    const fail = (why) => {
      child.kill('SIGKILL');
      reject(new Error(`anvil did not start: ${why}`));
    };
    const timer = setTimeout(() => fail('it did not listen in time'), START_MS);
    const read = (chunk) => {
      output += chunk;
      const listening = /Listening on (\S+):(\d+)/.exec(output);
      if (listening) {
        clearTimeout(timer);
        child.stdout.off('data', read);
        // Keep draining what it prints, or a full pipe would stop it.
        child.stdout.resume();
        resolve({ child, url: `http://${listening[1]}:${listening[2]}` });
      }
    };
    child.stdout.setEncoding('utf8').on('data', read);
    child.stderr.setEncoding('utf8').on('data', (chunk) => (output += chunk));
    child.once('error', (error) => fail(error.message));
    child.once('exit', (code) =>
      fail(`it ended with status ${code}: ${output.trim().split('\n').pop()}`),
    );
  }).finally(() => child.removeAllListeners('exit'));
}

// Deploys a contract from the development account and puts its code at `address`, with its
// immutable set to `immutable` (the implementation's own address, or the factory's
// implementation); slot 0 goes along, which holds the implementation's lock.
async function placeAt(provider, deployer, artefact, args, address, immutable) {
  const contract = await new ContractFactory(artefact.abi, artefact.bytecode, deployer).deploy(
    ...args,
  );
  await contract.waitForDeployment();
  const from = await contract.getAddress();
  await provider.send('anvil_setCode', [address, runtimeCode(artefact, immutable)]);
  await provider.send('anvil_setStorageAt', [
    address,
    toBeHex(0, 32),
    await provider.getStorage(from, 0),
  ]);
}

/**
 * Starts a local chain on `host`:`port` (port 0 for any free one) with the contracts in place at
 * the "fork" network's addresses (unless `fork` is false: a bare chain, as a new network would
 * be) and `relayer` (an address, optional) funded. `onStep(sentence)`, when given, hears each
 * step as it begins. Resolves with { url, chainId, factory, implementation, stop() }.
 */
export async function startLocalChain({
  host = '127.0.0.1',
  port = 8545,
  relayer,
  fork = true,
  onStep = () => {},
} = {}) {
  onStep(
    'Compiling the account contracts (in a clone of the repository this takes about a minute)...',
  );
  const contracts = await contractCode();
  onStep('Starting anvil...');
  const { child, url } = await startAnvil(host, port);
  const stop = () =>
    new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once('exit', () => resolve());
      child.kill('SIGTERM');
    });
  const network = Network.from(LOCAL_CHAIN_ID);
  const provider = new JsonRpcProvider(url, network, { staticNetwork: network, cacheTimeout: -1 });
  try {
    const [first] = await provider.send('eth_accounts', []);
    const deployer = await provider.getSigner(first);
    if (fork) {
      onStep('Placing the account implementation and factory...');
      const { implementation, factory } = FORK;
      const { TavuAccount, TavuFactory } = contracts;
      await placeAt(provider, deployer, TavuAccount, [], implementation, implementation);
      await placeAt(provider, deployer, TavuFactory, [implementation], factory, implementation);
    }
    if (relayer) await provider.send('anvil_setBalance', [relayer, toBeHex(RELAYER_ETHER)]);
  } catch (error) {
    await stop();
    throw error;
  } finally {
    provider.destroy();
  }
  return {
    url,
    chainId: LOCAL_CHAIN_ID,
    factory: FORK.factory,
    implementation: FORK.implementation,
    stop,
  };
}
