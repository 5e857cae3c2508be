// Reads the program's single sources of configuration: the application identity and window,
// the content policy, the capability list and the networks. The host's compiled-in
// configuration and the page's generated modules are both made from what this returns.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const readJson = (path) => JSON.parse(readFileSync(root + path, 'utf8'));

/** The whole configuration, read from config/ and capabilities/. */
export function loadConfig() {
  const app = readJson('config/app.json');
  const csp = readJson('config/csp.json');
  const capabilities = readJson('capabilities/main.json');
  const networks = readJson('config/networks.json');
  return { app, csp, capabilities, networks };
}

/** The content policy as the page shows it: directives in order, joined by "; ". */
export function policyText(csp, extra = {}) {
  return csp.directives
    .map(([name, sources]) => [name, ...sources, ...(extra[name] ?? [])].join(' '))
    .join('; ');
}
