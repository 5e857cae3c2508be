// Makes the installable form of `tavu` in online/dist/: the command and everything it runs on
// (the formats library, ethers, @noble/hashes, qrcode-generator) as one ES module, the compiled
// account contracts beside it, and the licences of all of it. `npm pack` in online/ runs this
// first (its prepack script), so the tarball installs with no registry and no install scripts.
//
// Why one file rather than dependencies: `npm install -g` of a tarball resolves dependencies afresh
// from the registry (it ignores the lock file), so the online computer would get whatever versions
// match on the day. The bundle holds exactly what package-lock.json pinned and this repository
// tested, and needs nothing but Node.js 20.

import { build } from 'esbuild';
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { writeContractCode } from '../online/contract-code.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const dist = join(root, 'online', 'dist');

rmSync(dist, { recursive: true, force: true });
mkdirSync(dist, { recursive: true });

const { metafile } = await build({
  absWorkingDir: root,
  entryPoints: [join(root, 'online', 'tavu.js')],
  outfile: join(dist, 'tavu.mjs'),
  bundle: true,
  format: 'esm',
  platform: 'node',
  target: 'node20',
  // Modules written for CommonJS call require() for Node's own modules; an ES module has none.
  banner: {
    js: "import { createRequire as $$req } from 'node:module';\nconst require = $$req(import.meta.url);",
  },
  legalComments: 'none',
  metafile: true,
  logLevel: 'warning',
});

// The licence of every npm package the bundle took code from. A package that ships no licence
// file states its terms in the opening comment of its source, which is carried instead.
const packages = new Map();
for (const input of Object.keys(metafile.inputs)) {
  const at = input.lastIndexOf('node_modules/');
  if (at < 0) continue;
  const rest = input.slice(at + 'node_modules/'.length).split('/');
  const name = rest[0].startsWith('@') ? `${rest[0]}/${rest[1]}` : rest[0];
  const dir = join(root, input.slice(0, at), 'node_modules', name);
  if (!packages.has(dir)) packages.set(dir, { name, source: join(root, input) });
}

function licenceText(dir, source) {
  for (const file of ['LICENSE', 'LICENSE.md', 'LICENSE.txt', 'license']) {
    const path = join(dir, file);
    if (existsSync(path)) return readFileSync(path, 'utf8').trim();
  }
  const opening = /^(?:\s*\/\/.*\n)+/.exec(readFileSync(source, 'utf8'))?.[0];
  if (!opening || !/licen[sc]e/i.test(opening)) {
    throw new Error(`${dir} has no licence file and its source states none`);
  }
  return opening.replace(/^\s*\/\/ ?/gm, '').trim();
}

const notices = [...packages.entries()]
  .map(([dir, { source }]) => {
    const pkg = JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8'));
    return `${pkg.name} ${pkg.version} (${pkg.license})\n\n${licenceText(dir, source)}\n`;
  })
  // One package may sit in the tree more than once, at one version.
  .filter((notice, i, all) => all.indexOf(notice) === i)
  .sort();
writeFileSync(
  join(dist, 'THIRD-PARTY-LICENSES.txt'),
  `tavu bundles the following packages.\n\n${notices.join(`\n${'-'.repeat(72)}\n\n`)}`,
);
copyFileSync(join(root, 'LICENSE'), join(dist, 'LICENSE'));

await writeContractCode(join(dist, 'contracts.json'));

const names = notices.map((n) => n.slice(0, n.indexOf(' (')));
console.log(`Bundled ${relative(root, join(dist, 'tavu.mjs'))} with ${names.join(', ')}.`);
