// The built page in a real browser: a static server on 127.0.0.1 that serves build/ui under the
// same content policy as the host (with a per-run style nonce), and Chromium through
// playwright-core. Browser tests import `openPage` and `closeAll` from here; tests and benches
// that need WebCrypto on a bare page use `openFakeOrigin`.
import { randomBytes } from 'node:crypto';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { loadConfig, policyText } from '../../scripts/config.mjs';

const root = resolve(new URL('../..', import.meta.url).pathname);
export const UI_DIR = resolve(process.env.QUORVEL_UI_DIR ?? join(root, 'build/ui'));
export const uiBuilt = existsSync(join(UI_DIR, 'index.html'));

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

/** The policy the static server sends: the host's, with a nonce in style-src. */
export function servedPolicy(nonce = randomBytes(16).toString('hex')) {
  return policyText(loadConfig().csp, { 'style-src': [`'nonce-${nonce}'`] });
}

/**
 * Serves the built page on a free port of 127.0.0.1; resolves to { url, close }. `policy` is the
 * content policy sent with every answer; null sends none (a page with no policy at all).
 */
export function serveUi(dir = UI_DIR, { policy = servedPolicy() } = {}) {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(
      /^[/\\]+/,
      '',
    );
    const file = join(dir, path || 'index.html');
    const headers = { 'Cache-Control': 'no-store' };
    if (policy) headers['Content-Security-Policy'] = policy;
    if (!file.startsWith(dir) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404, { ...headers, 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    res.writeHead(200, {
      ...headers,
      'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
    });
    res.end(readFileSync(file));
  });
  return new Promise((ready) => {
    server.listen(0, '127.0.0.1', () =>
      ready({
        url: `http://127.0.0.1:${server.address().port}/`,
        close: () => new Promise((done) => server.close(done)),
      }),
    );
  });
}

let browser;
let served;

/** Chromium as installed by Debian, headless, with no background traffic. */
export async function launchBrowser(extraArgs = []) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extraArgs,
    ],
  });
}

/** The https origin `openFakeOrigin` answers for; https makes WebCrypto available as in the host. */
export const FAKE_ORIGIN = 'https://quorvel.test';

/**
 * Routes `page` to a fake https origin served from memory and opens its root. `files` maps a path
 * ("/" included) to [content type, body]; with `dir`, other paths are read from that folder (404
 * when missing). Every other request is aborted, so nothing reaches the network.
 */
export async function openFakeOrigin(page, { files = {}, dir } = {}) {
  await page.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== FAKE_ORIGIN) return route.abort();
    const file = files[url.pathname];
    if (file) return route.fulfill({ status: 200, contentType: file[0], body: file[1] });
    if (!dir) return route.abort();
    const path = normalize(join(dir, decodeURIComponent(url.pathname)));
    if (!path.startsWith(dir)) return route.abort();
    try {
      const body = readFileSync(path);
      return route.fulfill({
        body,
        contentType: TYPES[extname(path)] ?? 'application/octet-stream',
      });
    } catch {
      return route.fulfill({ status: 404, body: '' });
    }
  });
  await page.goto(FAKE_ORIGIN + '/');
}

/**
 * A new page (in a fresh context) on the served build, at `path` (e.g. "index.html?demo").
 * Resolves once the page's app element says it has drawn its first screen, unless `ready` is
 * false. Unhandled page errors are collected in `page.errors`.
 */
export async function openPage(path = '', { ready = true, viewport, reducedMotion } = {}) {
  browser ??= await launchBrowser();
  served ??= await serveUi();
  const context = await browser.newContext({
    viewport: viewport ?? { width: 1100, height: 720 },
    reducedMotion: reducedMotion ?? 'no-preference',
    acceptDownloads: true,
  });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error));
  await page.goto(served.url + path);
  if (ready) await page.waitForSelector('#app[data-ready="1"]');
  return page;
}

/** The address of the served build. */
export async function servedUrl() {
  served ??= await serveUi();
  return served.url;
}

/** Closes the browser and the server; call from an `after` hook. */
export async function closeAll() {
  await browser?.close();
  await served?.close();
  browser = undefined;
  served = undefined;
}
