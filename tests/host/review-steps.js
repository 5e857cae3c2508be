// Steps of the unlock and Sign screens in the real program, as a user takes them, shared by the
// tests of older copies and signatures the chain has not seen: unlocking (and reading what the
// unlock tells), pasting a request and reading its review, holding the sign button and reading the
// hand-out, "Show it again", and LOST typed to sign anew.

import { writeFileSync } from 'node:fs';
import { toJson } from '../../sdk/src/index.js';
import { artefact, holdWithPointer, step } from './page-steps.js';

const SETTLED = `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`;

/** Unlocks on the unlock screen; resolves to the older-copy notice shown, or null. */
export const unlockOn = (h, password) =>
  step(
    h,
    `await until(() => route() === 'unlock');
     await type('input[name="vault-password"]', args[0]);
     await click('#unlock-go');
     await until(() => route() !== 'unlock');
     ${SETTLED}
     return document.querySelector('#modal-root .notice-danger .notice-body')?.textContent ?? null;`,
    password,
  );

/**
 * Unlocks on the unlock screen and closes what it says; resolves to the dialog's { title, text }
 * (its whole text), or null when none opened.
 */
export const unlockTold = (h, password) =>
  step(
    h,
    `await until(() => route() === 'unlock');
     await type('input[name="vault-password"]', args[0]);
     await click('#unlock-go');
     await until(() => route() !== 'unlock');
     ${SETTLED}
     const dialog = document.querySelector('#modal-root [role="dialog"]');
     if (!dialog) return null;
     const told = {
       title: dialog.querySelector('.modal-title').textContent,
       text: dialog.querySelector('.modal-body').textContent,
     };
     (dialog.querySelector('.modal-actions button') ?? dialog.querySelector('.modal-close')).click();
     return told;`,
    password,
  );

/** Locks the vault as the rail's button does; the unlock screen follows. */
export const lockNow = (h) =>
  step(
    h,
    `(await import('./js/state.js')).lock();
     await until(() => route() === 'unlock');`,
  );

// Enters the Sign screen afresh and pastes the request given as args[0].
const PASTE = `
  location.hash = '#/help';
  await until(() => route() === 'help');
  location.hash = '#/sign';
  await until(() => route() === 'sign');
  await click('.seg-tab[data-id="paste"]');
  await type('#paste-box', args[0]);
  await click('#paste-go');
  await until(() => document.querySelector('#hold-sign, #in-flight, .refusal-title'));
  const refusal = document.querySelector('.refusal-title');
  if (refusal) return { refused: refusal.textContent, message: document.getElementById('refusal-msg').textContent };
  const block = document.getElementById('in-flight');`;

/**
 * Pastes a request on the Sign screen (entered afresh) and says what the review shows: the hold,
 * the block of a signature in flight (its sentence and its buttons in order), or a refusal.
 */
export const bring = (h, req) =>
  step(
    h,
    `${PASTE}
     if (!block) return { hold: true };
     return {
       inFlight: block.querySelector('.notice').textContent,
       controls: [...block.querySelectorAll('button, input')].map((e) => e.id || e.textContent),
     };`,
    toJson(req),
  );

/**
 * As `bring` from an empty request step (what was on the Sign screen is dropped, as "Start over"
 * does), and with what the review says beside it: `notices`, the text of every notice on the
 * screen, and `leaf`, the key the review offers (null over a signature in flight).
 */
export const review = (h, req) =>
  step(
    h,
    `(await import('./js/screens/sign-flow.js')).resetFlow();
     ${PASTE}
     const { flow } = await import('./js/screens/sign-flow.js');
     const signing = await import('./js/signing.js');
     const notices = [...document.querySelectorAll('#main .notice')].map((n) => n.textContent);
     if (block) {
       return {
         inFlight: block.querySelector('.notice').textContent,
         controls: [...block.querySelectorAll('button, input')].map((e) => e.id || e.textContent),
         notices,
       };
     }
     return { hold: true, leaf: signing.plan(flow.request, flow.action).leaf, notices };`,
    toJson(req),
  );

// What the hand-out on screen carries: its key, its digest and the Keccak-256 of its file.
const HANDED_OUT = `
  await el('#save-signed');
  const { flow } = await import('./js/screens/sign-flow.js');
  const signing = await import('./js/signing.js');
  const sdk = await import('./js/vendor/tavu-sdk.js');
  const bytes = signing.signedFileBytes(flow.result.signed);
  return {
    leaf: flow.result.signed.leaf,
    digest: flow.result.digest,
    file: sdk.toHex(sdk.keccak(bytes)),
    text: new TextDecoder().decode(bytes),
  };`;

// The hand-out once it is on screen, or the refusal or failure met instead.
const OUTCOME = `
  await until(() => document.querySelector('#save-signed, .refusal-title, .sign-failure .notice'));
  const refusal = document.querySelector('.refusal-title');
  if (refusal) return { refused: refusal.textContent, message: document.getElementById('refusal-msg').textContent };
  const failed = document.querySelector('.sign-failure .notice');
  if (failed) return { failed: failed.textContent };
  ${HANDED_OUT}`;

/**
 * Holds the sign button and reads the hand-out: { leaf, digest, file, text }, or { refused,
 * message } for a refusal, or { failed } for a failure.
 */
export async function holdAndHandOut(h) {
  await holdWithPointer(h, '#hold-sign', 1400);
  return step(h, OUTCOME);
}

/** Says the signature in flight is lost (LOST typed) and signs the request anew. */
export async function signAnew(h) {
  await step(
    h,
    `await type('#lost-typed', 'lost');
     await click('#sign-anew');
     await el('#hold-sign');`,
  );
  return holdAndHandOut(h);
}

/** "Show it again" on the review, or on the request step's notice; reads what follows. */
export const showAgain = (h, where = '#show-again') =>
  step(h, `await click(args[0]); ${OUTCOME}`, where);

/** A hand-out without its file's text. */
export const stripText = ({ text: _, ...rest }) => rest;

/** What Settings' "Rollback witness" row reads: { state, notice } (the notice's text or null). */
export const witnessRow = (h) =>
  step(
    h,
    `location.hash = '#/settings';
     await until(() => route() === 'settings');
     const state = (await el('#witness-state')).textContent;
     const notice = document.querySelector('.settings-section .notice-danger')?.textContent ?? null;
     return { state, notice };`,
  );

/**
 * Screenshots to artefacts/host/<name>-<width>.png at 1,100 x 720 and 960 x 640, with the element
 * `css` (if given) in view.
 */
export async function shoot(h, name, css = null) {
  for (const [width, height] of [
    [1100, 720],
    [960, 640],
  ]) {
    await h.setWindowRect({ width, height });
    await step(
      h,
      `if (args[0]) document.querySelector(args[0]).scrollIntoView({ block: 'center' });
       ${SETTLED}`,
      css,
    );
    writeFileSync(
      artefact(`host/${name}-${width}.png`),
      Buffer.from(await h.screenshot(), 'base64'),
    );
  }
  await h.setWindowRect({ width: 1100, height: 720 });
}
