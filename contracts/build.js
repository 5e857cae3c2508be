// Compiles the account contracts with the pinned Solidity compiler from npm (solc, as WebAssembly).
// The compiler takes seconds to load, so the output is kept in node_modules/.cache under the hash
// of the compiler's version, the settings and every source: a changed source compiles afresh.

import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const root = join(here, '..');
const cacheDir = join(root, 'node_modules', '.cache', 'quorvel-contracts');

const SETTINGS = {
  optimizer: { enabled: true, runs: 200 },
  // The IR pipeline optimizes the inline assembly too: about 4,000 gas less for each signature
  // checked.
  viaIR: true,
  // No hash of the metadata in the code: a changed comment must not move the addresses at which
  // the contracts are deployed through CREATE2. The compiler's version stays in the code.
  metadata: { bytecodeHash: 'none' },
  // The chain the accounts live on runs the Cancun rules; newer opcodes would not deploy there.
  evmVersion: 'cancun',
  outputSelection: {
    '*': {
      '*': [
        'abi',
        'evm.bytecode.object',
        'evm.deployedBytecode.object',
        'evm.deployedBytecode.immutableReferences',
      ],
    },
  },
};

function solidityFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return solidityFiles(path);
    return entry.name.endsWith('.sol') ? [path] : [];
  });
}

function compilerVersion() {
  const pkg = JSON.parse(readFileSync(join(root, 'node_modules', 'solc', 'package.json'), 'utf8'));
  return pkg.version;
}

function compilerInput() {
  const sources = Object.fromEntries(
    solidityFiles(here)
      .sort()
      .map((path) => [relative(here, path), { content: readFileSync(path, 'utf8') }]),
  );
  return { language: 'Solidity', sources, settings: SETTINGS };
}

const keyOf = (input) =>
  createHash('sha256').update(compilerVersion()).update(JSON.stringify(input)).digest('hex');

/**
 * The SHA-256 (hex) of the compiler's version, the settings and every source: what a compiled
 * output was made from. Reads the sources only; the compiler is not loaded.
 */
export function sourceKey() {
  return keyOf(compilerInput());
}

/**
 * Every contract under contracts/, compiled: { [name]: { abi, bytecode, deployedBytecode,
 * immutables } } with the byte codes as "0x" hex text and `immutables` the octet offsets in the
 * deployed code where the constructor writes immutable values (32 octets each). Throws the compiler's messages when a source has an error or
 * a warning.
 */
export async function compileContracts() {
  const input = compilerInput();
  const key = keyOf(input);
  const cached = join(cacheDir, `${key}.json`);
  try {
    return JSON.parse(readFileSync(cached, 'utf8'));
  } catch {
    // not compiled yet
  }

  const { default: solc } = await import('solc');
  const output = JSON.parse(solc.compile(JSON.stringify(input)));
  const problems = (output.errors ?? []).filter((e) => e.severity !== 'info');
  if (problems.length > 0) {
    throw new Error(problems.map((e) => e.formattedMessage).join('\n'));
  }
  const contracts = {};
  for (const file of Object.values(output.contracts)) {
    for (const [name, c] of Object.entries(file)) {
      contracts[name] = {
        abi: c.abi,
        bytecode: `0x${c.evm.bytecode.object}`,
        deployedBytecode: `0x${c.evm.deployedBytecode.object}`,
        immutables: Object.values(c.evm.deployedBytecode.immutableReferences ?? {})
          .flat()
          .map((ref) => ref.start),
      };
    }
  }
  mkdirSync(cacheDir, { recursive: true });
  // Written whole under another name first, so that a test running beside never reads half a file.
  const partial = `${cached}.${process.pid}`;
  writeFileSync(partial, JSON.stringify(contracts));
  renameSync(partial, cached);
  return contracts;
}
