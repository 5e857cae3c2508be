// Steps run inside the real program's page through WebKitWebDriver, with small helpers that wait
// on animation frames for the state expected (no fixed sleeps), click and type; the demo run's
// create flow from the welcome screen to Accounts; signing pasted text; and where the screenshots
// of a run go.

import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { xDialog } from './harness.js';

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

/**
 * Walks a demo run's create flow from the welcome screen with `password`, the key tree made by
 * the host's builder. Returns what the screens showed: { words, status } when the build did not
 * finish, and also { demoBar, fp, name } once Accounts is reached.
 */
export const createInDemo = (host, password) =>
  step(
    host,
    `
    await click('#welcome-create');
    await el('.word-text');
    const words = [...document.querySelectorAll('.word-text')].map((w) => w.textContent);
    await click('#words-next');
    const labels = [...(await until(() => document.querySelectorAll('.check-form label').length === 3 && document.querySelectorAll('.check-form label')))];
    const inputs = document.querySelectorAll('.check-form input');
    labels.forEach((l, i) => { inputs[i].value = words[Number(l.textContent.replace('Word number ', '')) - 1]; });
    await click('#check-next');
    await type('input[name="new-password"]', args[0]);
    await type('input[name="confirm-password"]', args[0]);
    await click('#password-next');
    // The build ends with the done button, or with the reason it could not finish.
    await until(() => document.querySelector('#build-done, .build-status.is-bad'));
    const status = document.querySelector('.build-status').textContent;
    if (!document.querySelector('#build-done')) return { words, status };
    const demoBar = document.getElementById('demo-bar').textContent;
    await click('#build-done');
    await until(() => route() === 'accounts');
    return { words, status, demoBar, fp: document.querySelector('.seed-fp').textContent, name: document.getElementById('acct-name').textContent };
    `,
    password,
  );

/**
 * Signs pasted text on the Sign screen as a user does: the text pasted and read, the review held
 * with the pointer (SIGN typed first where the screen asks for it), and the signed file saved
 * through the "Save as" dialog under the name it suggests, in the folder the dialog opens in.
 * Resolves to { path, leaf, code } (`code` the review's check code), or to { refused: { title,
 * message } } when the screen refuses the request. `shot(name)`, when given, is awaited at each
 * step with the step's screen in view: "request", "missing" (with `partial`, the lines pasted
 * first, which leave frames missing), "review", "handout" and "refused".
 */
export async function signInProgram(host, text, { shot = async () => {}, partial } = {}) {
  await step(
    host,
    `
    // Entering the screen anew starts from an empty request.
    location.hash = '#/help';
    await until(() => route() === 'help');
    location.hash = '#/sign';
    await until(() => route() === 'sign');
    await click('.seg-tab[data-id="paste"]');
    await el('#paste-box');
    `,
  );
  await shot('request');
  let missing;
  if (partial) {
    missing = await step(
      host,
      `await type('#paste-box', args[0]);
       await click('#paste-go');
       return (await until(() => { const m = document.getElementById('paste-msg'); return !m.hidden && m; })).textContent;`,
      partial,
    );
    await shot('missing');
  }
  const shown = await step(
    host,
    `
    await type('#paste-box', args[0]);
    await click('#paste-go');
    await until(() => document.querySelector('#hold-sign, .refusal-title'));
    const title = document.querySelector('.refusal-title');
    if (title) {
      return { refused: { title: title.textContent, message: document.getElementById('refusal-msg').textContent } };
    }
    if (document.getElementById('sign-typed')) await type('#sign-typed', 'SIGN');
    return { code: document.querySelector('.check-code').textContent.replace('Check code ', '') };
    `,
    text,
  );
  if (shown.refused) {
    await shot('refused');
    return { ...shown, missing };
  }
  await shot('review');
  // The user scrolls the button into view where the review is taller than the window.
  await step(host, `document.getElementById('hold-sign').scrollIntoView({ block: 'nearest' });`);
  await holdWithPointer(host, '#hold-sign', 1400);
  await step(host, `await el('#save-signed');`);
  await shot('handout');
  const saved = await saveThrough(
    host,
    '#save-signed',
    '#saved-path',
    `const chip = [...document.querySelectorAll('.chip')].find((c) => /^Key #\\d+ retired$/.test(c.textContent));
     return { leaf: Number(chip.textContent.match(/\\d+/)[0]) };`,
  );
  return { ...saved, code: shown.code, missing };
}

/**
 * Presses the save button `button` and takes the "Save as" dialog's suggested name; resolves to
 * { path } (what the line `pathLine` then shows) and what `more`, a page script, returns.
 */
export async function saveThrough(host, button, pathLine, more = 'return {};') {
  const accepted = xDialog('type', 'Save as', '', '20000');
  const saved = await step(
    host,
    `
    await click(args[0]);
    const line = await until(() => { const p = document.querySelector(args[1]); return !p.hidden && p; });
    const extra = await (async () => { ${more} })();
    return { path: line.textContent, ...extra };
    `,
    button,
    pathLine,
  );
  if ((await accepted) !== 0) throw new Error('the "Save as" dialog did not take the file');
  return saved;
}

/** The trees the program stores for its first account: { [generation]: { root, pubSeed } }. */
export const storedTrees = (host) =>
  step(
    host,
    `
    const { accounts } = await import('./js/state.js');
    const trees = accounts()[0].trees;
    return Object.fromEntries(Object.entries(trees).map(([g, t]) => [g, { root: t.root, pubSeed: t.pubSeed }]));
    `,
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
