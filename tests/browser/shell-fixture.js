// Test fixture for the page shell: serves a page folder on 127.0.0.1 with the content policy the
// host sends (a style nonce included, so style attributes in markup do not apply), launches
// Debian's Chromium through playwright-core, and can swap the session and the screens for small
// fakes so the router is tested on its own.

import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { existsSync, readFileSync } from 'node:fs';
import { extname, join, normalize, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { randomBytes } from 'node:crypto';
import { chromium } from 'playwright-core';
import { writeUiAssets } from '../../scripts/ui-assets.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
};

/** The content policy header text, with a fresh nonce in style-src. */
export function policyHeader() {
  const { directives } = JSON.parse(readFileSync(join(ROOT, 'config/csp.json'), 'utf8'));
  const nonce = randomBytes(16).toString('base64');
  return directives
    .map(([name, values]) => {
      const v = name === 'style-src' ? [...values, `'nonce-${nonce}'`] : values;
      return `${name} ${v.join(' ')}`;
    })
    .join('; ');
}

/** The folder the browser tests load: the built page when present, else the page sources. */
export function pageRoot() {
  const built = join(ROOT, 'build/ui');
  if (existsSync(join(built, 'index.html'))) return built;
  const source = join(ROOT, 'ui');
  // The sources carry no generated files; make the fonts and images once for them.
  if (!existsSync(join(source, 'img/ring-1024.png'))) writeUiAssets(source);
  return source;
}

/** Serves `root` on 127.0.0.1 with the policy header; resolves { url, close }. */
export async function serve(root = pageRoot()) {
  const csp = policyHeader();
  const server = createServer(async (req, res) => {
    try {
      const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
      const file = normalize(join(root, path === '/' ? 'index.html' : path));
      if (!file.startsWith(root) || !(await stat(file)).isFile()) throw new Error('missing');
      res.writeHead(200, {
        'Content-Type': TYPES[extname(file)] || 'application/octet-stream',
        'Content-Security-Policy': csp,
        'Cache-Control': 'no-store',
      });
      res.end(await readFile(file));
    } catch {
      res.writeHead(404, { 'Content-Security-Policy': csp });
      res.end('not found');
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((ok) => server.close(ok)),
  };
}

/** Launches headless Chromium from /usr/bin/chromium. */
export function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
}

// A stand-in for the session module: the test sets window.__fake before the page loads
// ({ hasVault, unlocked, demo, version, fingerprint, initError }) and drives it through
// window.__fake afterwards.
const FAKE_STATE = `
const cfg = window.__fake || (window.__fake = {});
export const session = {
  flags: { demo: Boolean(cfg.demo), version: cfg.version || '0.1.0', platform: '', data_dir: '' },
  hasVault: Boolean(cfg.hasVault),
  unlocked: Boolean(cfg.unlocked),
};
const listeners = new Set();
export function subscribe(fn) { listeners.add(fn); return () => listeners.delete(fn); }
export function notify() { for (const fn of [...listeners]) fn(); }
export async function init() {
  if (cfg.initError) throw cfg.initError;
}
export function armIdleLock() { cfg.armed = true; }
export function lock() { session.unlocked = false; notify(); }
export function fingerprintOf() { return session.unlocked ? (cfg.fingerprint || '0A1B2C3D') : ''; }
cfg.session = session;
cfg.notify = notify;
cfg.set = (changes) => { Object.assign(session, changes); notify(); };
`;

// A stand-in screen: records each draw and cleanup and shows its id as a heading.
function fakeScreen(id) {
  return `
export default function (main, ctx) {
  const f = window.__fake || (window.__fake = {});
  f.ctx = ctx;
  f.draws = (f.draws || 0) + 1;
  (f.log || (f.log = [])).push('draw ' + ${JSON.stringify(id)});
  if (f.throwIn === ${JSON.stringify(id)}) throw new Error('screen fell over');
  const h1 = document.createElement('h1');
  h1.className = 'fake-screen';
  h1.textContent = ${JSON.stringify(id)};
  main.appendChild(h1);
  return () => f.log.push('cleanup ' + ${JSON.stringify(id)});
}`;
}

/** Routes every screen module (and, unless `state` is false, the session module) to the fakes above. */
export async function useFakes(page, { state = true } = {}) {
  if (state) {
    await page.route('**/js/state.js', (route) =>
      route.fulfill({ contentType: 'text/javascript', body: FAKE_STATE }),
    );
  }
  await page.route('**/js/screens/*.js', (route) => {
    const id = new URL(route.request().url()).pathname.split('/').pop().replace(/\.js$/, '');
    return route.fulfill({ contentType: 'text/javascript', body: fakeScreen(id) });
  });
}

const TOOLKIT_PAGE = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>kit</title>
<link rel="stylesheet" href="css/tokens.css"><link rel="stylesheet" href="css/base.css">
<link rel="stylesheet" href="css/shell.css"><link rel="stylesheet" href="css/components.css">
</head><body><main id="main" class="main"></main><div id="toasts" class="toasts" role="status" aria-live="polite"></div>
<div id="modal-root"></div><script type="module" src="js/toolkit-harness.js"></script></body></html>`;

const TOOLKIT_HARNESS = `
import * as dom from './dom.js';
import * as kit from './kit.js';
import { ICON_NAMES } from './icons.js';
window.tk = { ...dom, ...kit, ICON_NAMES };
document.body.dataset.ready = '1';
`;

/** Opens a bare page (the policy header applies) with the toolkit modules on window.tk. */
export async function openToolkit(browser, url, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 720 }, ...options });
  const page = await context.newPage();
  await page.route('**/toolkit.html', (route) =>
    route.fulfill({
      contentType: 'text/html',
      headers: { 'Content-Security-Policy': policyHeader() },
      body: TOOLKIT_PAGE,
    }),
  );
  await page.route('**/js/toolkit-harness.js', (route) =>
    route.fulfill({ contentType: 'text/javascript', body: TOOLKIT_HARNESS }),
  );
  await page.goto(url + 'toolkit.html');
  await page.waitForSelector('body[data-ready="1"]', { state: 'attached' });
  return page;
}
