// Where `tavu deploy-factory` puts the account implementation and its factory on any chain: the
// CREATE2 deployment proxy that most EVM chains carry places each at an address fixed by its
// code, so the two addresses are known offline from the pinned compiler's output, and are the
// same on every chain.
//
// `tavu addresses` prints them.

import { addr32, checksumAddress, concat, fromHex, keccak, toHex } from '../sdk/src/index.js';
import { parse } from './args.js';
import { contractCode } from './contract-code.js';

/** The CREATE2 deployment proxy: called with a 32-octet salt and init code, it creates that code. */
export const DEPLOYMENT_PROXY = '0x4e59b44847b379578588920ca78fbf26c0b4956c';

/** The salt of both deployments. */
export const SALT = `0x${'00'.repeat(32)}`;

export const HELP = `Usage: tavu addresses [--json]

Prints the addresses at which tavu deploy-factory places the account implementation and its
factory, on any chain: they follow from the contracts' code alone, through the CREATE2
deployment proxy at ${checksumAddress(DEPLOYMENT_PROXY)}. Nothing is asked of a chain. Enter
them in Quorvel under Settings, Custom addresses.

  --json  print them as JSON

Example:
  tavu addresses
`;

const OPTIONS = { json: { type: 'boolean', default: false } };

/** The address CREATE2 gives `initCode` (hex text) deployed by `deployer` with `salt` (EIP-1014). */
export function create2Address(deployer, salt, initCode) {
  const hash = keccak(
    concat(Uint8Array.of(0xff), fromHex(deployer), fromHex(salt), keccak(fromHex(initCode))),
  );
  return checksumAddress(toHex(hash.slice(12)));
}

/**
 * The two deployments through the proxy: { implementation, factory }, each { address, initCode }
 * (the factory's init code carries the implementation's address as its constructor argument).
 */
export async function deployments() {
  const { TavuAccount, TavuFactory } = await contractCode();
  const implementation = create2Address(DEPLOYMENT_PROXY, SALT, TavuAccount.bytecode);
  const factoryInit = toHex(concat(fromHex(TavuFactory.bytecode), addr32(implementation)));
  return {
    implementation: { address: implementation, initCode: TavuAccount.bytecode },
    factory: {
      address: create2Address(DEPLOYMENT_PROXY, SALT, factoryInit),
      initCode: factoryInit,
    },
  };
}

/** Runs `tavu addresses` with `args`. */
export async function run(args, io) {
  const { values } = parse('addresses', args, OPTIONS, 0, 'no argument besides its options');
  const { implementation, factory } = await deployments();
  if (values.json) {
    io.out(JSON.stringify({ factory: factory.address, implementation: implementation.address }));
  } else {
    io.out(`Factory:         ${factory.address}`);
    io.out(`Implementation:  ${implementation.address}`);
  }
  return 0;
}
