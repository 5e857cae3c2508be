// Test fixture for the page shell, on top of the browser harness (the built page served with the
// host's content policy, Chromium through playwright-core): the served page and browser for a
// test file, fakes for the session and the screens so the router is tested on its own, and a
// bare page with the toolkit modules for the toolkit's tests.

import { after, before } from 'node:test';
import { serveUi, launchBrowser, servedPolicy } from './harness.js';

/**
 * Serves the built page with the host's policy and launches Chromium before the file's tests,
 * and closes both after them; the returned `server` and `browser` are set once the tests start.
 */
export function useServedBrowser() {
  const env = { server: undefined, browser: undefined };
  before(async () => {
    env.server = await serveUi();
    env.browser = await launchBrowser();
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  return env;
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

/**
 * Routes every screen module (and, unless `state` is false, the session module) to the fakes
 * above; screens named in `missing` answer 404 and those in `broken` do not parse.
 */
export async function useFakes(page, { state = true, missing = [], broken = [] } = {}) {
  if (state) {
    await page.route('**/js/state.js', (route) =>
      route.fulfill({ contentType: 'text/javascript', body: FAKE_STATE }),
    );
  }
  await page.route('**/js/screens/*.js', (route) => {
    const id = new URL(route.request().url()).pathname.split('/').pop().replace(/\.js$/, '');
    if (missing.includes(id)) return route.fulfill({ status: 404, body: 'not found' });
    if (broken.includes(id)) {
      return route.fulfill({ contentType: 'text/javascript', body: 'export default function (' });
    }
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
      headers: { 'Content-Security-Policy': servedPolicy() },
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
