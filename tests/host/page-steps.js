// Steps run inside the real program's page through WebKitWebDriver, with small helpers that wait
// on animation frames for the state expected (no fixed sleeps), click and type; and where the
// screenshots of a run go.

import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { tempDir } from './harness.js';

const PAGE_HELPERS = `
  const until = (test) => new Promise((done) => {
    const poll = () => { const v = test(); if (v) done(v); else requestAnimationFrame(poll); };
    poll();
  });
  const el = (sel) => until(() => document.querySelector(sel));
  const click = async (sel) => (await el(sel)).click();
  const type = async (sel, text) => {
    const input = await el(sel);
    input.focus();
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const route = () => document.getElementById('main').dataset.route;
`;

/**
 * Runs `body`, the text of an async function body that may use `until`, `el`, `click`, `type`,
 * `route` and `args`, in the page of `host`; resolves to what it returns.
 */
export const step = (host, body, ...args) =>
  host.run(new Function('...args', `return (async () => { ${PAGE_HELPERS} ${body} })();`), ...args);

/** Where a screenshot of this run goes (the folder is not committed). */
export function artefact(name) {
  const path = join(new URL('../..', import.meta.url).pathname, 'artefacts', name);
  mkdirSync(dirname(path), { recursive: true });
  return path;
}

/** Unlocks the vault on the unlock screen with `password` and opens the app screen `route`. */
export const unlockTo = (host, password, route) =>
  step(
    host,
    `await until(() => route() === 'unlock');
     await type('input[name="vault-password"]', args[0]);
     await click('#unlock-go');
     await until(() => route() === 'accounts');
     await click('#rail a[href="#/' + args[1] + '"]');
     await until(() => route() === args[1]);`,
    password,
    route,
  );

/** Holds the element `css` with the mouse for `ms`, as W3C pointer actions: move, press, let go. */
export async function holdWithPointer(host, css, ms) {
  const target = await host.element(css);
  await host.actions([
    {
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', origin: target, x: 0, y: 0, duration: 0 },
        { type: 'pointerDown', button: 0 },
        { type: 'pause', duration: ms },
        { type: 'pointerUp', button: 0 },
      ],
    },
  ]);
}

/**
 * Builds tests/host/x-dialog.c, which plays the user's part in a native dialog of the program
 * under Xvfb, and returns a function that runs it with its arguments and resolves to its exit
 * status.
 */
export function xDialog() {
  const tool = join(tempDir(), 'x-dialog');
  const source = new URL('./x-dialog.c', import.meta.url).pathname;
  execFileSync('cc', ['-O1', '-o', tool, source, '-lX11', '-lXtst']);
  return (...args) =>
    new Promise((resolve) => spawn(tool, args, { stdio: 'ignore' }).on('exit', resolve));
}
