// The compiled account contracts as tavu uses them. An installed tavu reads them from
// contracts.json beside this file, written when the package is made (the compiler is not part of
// it); in a clone of the repository they are compiled from contracts/ with the pinned solc, and a
// contracts.json left behind is used only while it was made from the same sources.
//
// Write contracts.json: node online/contract-code.js

import { existsSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';

/** The contracts tavu needs: the account implementation and its factory. */
export const CONTRACT_NAMES = Object.freeze(['TavuAccount', 'TavuFactory']);

/** Where the generated contracts file lives: beside this module. */
export const CONTRACTS_FILE = fileURLToPath(new URL('./contracts.json', import.meta.url));

const BUILD = new URL('../contracts/build.js', import.meta.url);

let loaded;

function stored(path) {
  if (!existsSync(path)) return null;
  const file = JSON.parse(readFileSync(path, 'utf8'));
  return file.version === 2 ? file : null;
}

const only = (contracts) =>
  Object.fromEntries(
    CONTRACT_NAMES.map((name) => {
      const { abi, bytecode, deployedBytecode, immutables } = contracts[name];
      return [name, { abi, bytecode, deployedBytecode, immutables }];
    }),
  );

async function load() {
  const file = stored(CONTRACTS_FILE);
  if (!existsSync(BUILD)) {
    if (!file) throw new Error(`the compiled contracts are missing: ${CONTRACTS_FILE}`);
    return file.contracts;
  }
  const build = await import(BUILD.href);
  if (file && file.sourceKey === build.sourceKey()) return file.contracts;
  return only(await build.compileContracts());
}

/**
 * { TavuAccount, TavuFactory }, each { abi, bytecode, deployedBytecode, immutables } with the byte
 * codes as "0x" hex text: `bytecode` creates the contract, `deployedBytecode` is the code it then
 * holds with zeros where its constructor writes its one immutable, at the octet offsets
 * `immutables` (see `runtimeCode`). Loaded once per process.
 */
export function contractCode() {
  loaded ??= load().catch((error) => {
    loaded = undefined;
    throw error;
  });
  return loaded;
}

/**
 * The code a contract holds once deployed, with its immutable set to the address `address`: the
 * account implementation's is its own address, the factory's the implementation's.
 */
export function runtimeCode({ deployedBytecode, immutables }, address) {
  let code = deployedBytecode.toLowerCase();
  const word = address.toLowerCase().replace(/^0x/, '').padStart(64, '0');
  for (const start of immutables) {
    const at = 2 + 2 * start;
    code = code.slice(0, at) + word + code.slice(at + 64);
  }
  return code;
}

/**
 * Compiles the contracts from the sources in this clone and writes them to `path` (by default
 * contracts.json beside this module), for a tavu installed without the compiler. Returns the path.
 */
export async function writeContractCode(path = CONTRACTS_FILE) {
  const build = await import(BUILD.href);
  const file = {
    version: 2,
    sourceKey: build.sourceKey(),
    contracts: only(await build.compileContracts()),
  };
  // Written whole under another name first: a reader never sees half a file.
  const partial = `${path}.${process.pid}`;
  writeFileSync(partial, `${JSON.stringify(file)}\n`);
  renameSync(partial, path);
  return path;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  console.log(`Wrote ${await writeContractCode()}.`);
}
