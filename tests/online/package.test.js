// `tavu` as the online computer gets it: `npm pack` of online/, installed with `npm install -g`
// into an empty prefix, offline and with nothing of this clone in its environment, then run from
// outside the clone against a local chain that has none of the contracts yet.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { before, describe, test } from 'node:test';
import { cardFileBytes, makeCard } from '../../sdk/src/index.js';
import { seedOf, testTree, useChain } from './chain-fixture.js';

const run = promisify(execFile);
const repo = new URL('../../', import.meta.url).pathname;
const online = join(repo, 'online');
const work = mkdtempSync(join(tmpdir(), 'tavu-package-'));
const home = mkdtempSync(join(tmpdir(), 'tavu-home-'));
const prefix = join(work, 'prefix');
// Node and npm, and nothing else of this machine's environment: no npm settings, no cache.
const env = { PATH: `${dirname(process.execPath)}:/usr/bin:/bin`, HOME: home };

describe('the tavu package', () => {
  // A chain with none of the contracts: the installed tavu places them.
  const chain = useChain({ fork: false });
  let files;
  const tavu = (...args) => run(join(prefix, 'bin', 'tavu'), args, { cwd: work, env });

  before(async () => {
    const packed = await run('npm', ['pack', '--json', '--pack-destination', work], {
      cwd: online,
      env,
    });
    // The prepack script logs before npm's JSON.
    const [info] = JSON.parse(packed.stdout.slice(packed.stdout.indexOf('[')));
    files = info.files.map((f) => f.path).sort();
    await run(
      'npm',
      ['install', '-g', '--offline', '--no-audit', '--no-fund', '--prefix', prefix, info.filename],
      { cwd: work, env },
    );
  });

  test('holds the command, the compiled contracts and the licences, at the signer release', () => {
    assert.deepEqual(files, [
      'dist/LICENSE',
      'dist/THIRD-PARTY-LICENSES.txt',
      'dist/contracts.json',
      'dist/tavu.mjs',
      'package.json',
    ]);
    const version = (path) => JSON.parse(readFileSync(join(repo, path), 'utf8')).version;
    assert.equal(version('online/package.json'), version('config/app.json'));
    const installed = join(prefix, 'lib', 'node_modules', 'tavu', 'dist');
    const { contracts } = JSON.parse(readFileSync(join(installed, 'contracts.json'), 'utf8'));
    assert.deepEqual(Object.keys(contracts).sort(), ['TavuAccount', 'TavuFactory']);
    const licences = readFileSync(join(installed, 'THIRD-PARTY-LICENSES.txt'), 'utf8');
    for (const name of ['ethers', '@noble/hashes', 'qrcode-generator']) {
      const { version: v, license } = JSON.parse(
        readFileSync(join(repo, 'node_modules', name, 'package.json'), 'utf8'),
      );
      assert.ok(licences.includes(`\n${name} ${v} (${license})\n`), name);
    }
  });

  test('runs tavu --help, and places the contracts, creates an account from its card and shows it on a chain of its own', async () => {
    const help = await tavu('--help');
    assert.match(help.stdout, /^Usage: tavu <command> \[options\]\n/);

    // The compiled contracts come from the package: no compiler is installed with it.
    const placed = await tavu('deploy-factory', '--json', '--rpc', chain.url);
    const { factory, implementation } = JSON.parse(placed.stdout);
    assert.notEqual(await chain.provider.getCode(factory), '0x');

    const tree = testTree(seedOf('package'));
    const card = makeCard({
      chainId: 4663,
      factory,
      implementation,
      account: 0,
      generation: 0,
      root: tree.root,
      pubSeed: tree.pubSeed,
      firstRoot: tree.root,
      firstPubSeed: tree.pubSeed,
    });
    writeFileSync(join(work, 'card.json'), cardFileBytes(card));
    const made = await tavu('deploy', '--card', 'card.json', '--rpc', chain.url);
    assert.equal(made.stdout, `${card.address}\n`);

    const status = await tavu('status', card.address, '--rpc', chain.url);
    assert.match(status.stdout, new RegExp(`^Account: +${card.address} on chain 4663\n`));
    assert.match(status.stdout, new RegExp(`\nTree root: +${tree.root}\n`));
  });
});
