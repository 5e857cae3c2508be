// Node tests of page modules import them from the assembled page (scripts/build-ui.mjs), where
// the generated modules and the bundled formats library sit beside them.
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const root = resolve(new URL('../..', import.meta.url).pathname);
const dir = resolve(process.env.QUORVEL_UI_DIR ?? join(root, 'build/ui'));
if (!existsSync(join(dir, 'index.html'))) {
  throw new Error(`the page is not assembled in ${dir}: run node scripts/build-ui.mjs first`);
}

/** Imports a module of the assembled page, e.g. pageModule('js/platform.js'). */
export const pageModule = (path) => import(pathToFileURL(join(dir, path)).href);
