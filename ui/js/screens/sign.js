// The Sign screen: one action from request to hand-out in four steps, Request, Review, Sign and
// Hand out, or a refusal drawn as carefully as success. It decides nothing about what may be
// signed: every decision is the signing plan's; the screen shows it and makes the user confirm.
// This module owns the flow's operations (draw, reset, refuse, accept) and the camera; each step
// view lives in its own module.

import { h, clear, toast } from '../dom.js';
import { em, focusHeading, pageHeader, stepper } from '../kit.js';
import { Refusal, findAccount } from '../rules.js';
import { noteRead, plan, prepareReview, showAgain as storedResult } from '../signing.js';
import { accountByIndex, accounts, addressOf, session } from '../state.js';
import { startCamera } from '../controls/camera.js';
import { actionToSign, flow, resetFlow, STEPS } from './sign-flow.js';
import { requestView } from './sign-request.js';
import { composeView } from './sign-compose.js';
import { reviewView } from './sign-review.js';
import { signingView } from './sign-signing.js';
import { closeWithoutAsking, handoutView } from './sign-handout.js';
import { refusalView } from './sign-refusal.js';
import { messageOf } from '../message.js';

const HEADINGS = {
  refusal: [
    ['Not ', em('this one'), '.'],
    'This app checks every request against what it has already signed.',
  ],
  0: [
    ['Bring a ', em('request'), '.'],
    'Scan, paste or open the request from the online computer. Nothing is signed until you confirm.',
  ],
  1: [
    ['Check it, then ', em('sign'), '.'],
    'Read every line. This is what the one-time key will put its name to.',
  ],
  2: [['Signing ', em('once'), '.'], 'A fresh key is derived, used once and discarded.'],
  3: [
    ['Signed, and ', em('retired'), '.'],
    'Move the signature to the online computer. The key it used is now retired.',
  ],
};

// The screen on display (null when another screen is): async work that finishes later draws
// only while the drawing it started from is still the latest.
let live = null;
let drawn = 0;
let camera = { stop: null, token: 0 };

function stopCamera() {
  camera.token += 1;
  const stop = camera.stop;
  camera.stop = null;
  stop?.();
}

/**
 * Starts the camera into `video` for the Scan tab. Resolves to true when it runs; false when the
 * tab, the screen or the drawing changed while the system was starting it, in which case it was
 * stopped at once. Rejects with the camera's sentence.
 */
async function startScan(video, onText, onError) {
  stopCamera();
  const token = camera.token;
  const stop = await startCamera(video, onText, onError);
  if (token !== camera.token) {
    stop();
    return false;
  }
  camera.stop = stop;
  return true;
}

/** Redraws the Sign screen on display from the flow; nothing when another screen is shown. */
export function draw() {
  if (!live) return;
  stopCamera();
  closeWithoutAsking();
  drawn += 1;
  const { main } = live;
  const hadFocus = main.contains(document.activeElement) && document.activeElement !== main;
  // The review plans afresh on every drawing; what it refuses is drawn as the refusal.
  let planned = null;
  if (!flow.refusal && flow.step === 1 && !flow.composing) {
    try {
      planned = plan(flow.request, actionToSign());
    } catch (e) {
      if (!(e instanceof Refusal)) throw e;
      flow.refusal = e;
    }
  }
  clear(main);
  const state = flow.refusal ? 'refusal' : flow.step;
  const [title, sub] = HEADINGS[state];
  const page = h(
    'div',
    { class: 'page sign-page' },
    pageHeader({ title, sub }),
    stepper(STEPS, flow.refusal ? 1 : flow.step),
  );
  main.append(page);
  page.append(viewOf()(screenOps(), planned));
  // Every step opens at its top, its heading in view, whatever the last one was scrolled to.
  main.scrollTop = 0;
  // A step drawn in place of the one that held focus hands it to its heading, so that the
  // keyboard goes on from the new step and a screen reader announces it.
  if (hadFocus && !main.contains(document.activeElement)) focusHeading(main);
}

function viewOf() {
  if (flow.refusal) return refusalView;
  if (flow.step === 0) return requestView;
  if (flow.step === 1) return flow.composing ? composeView : reviewView;
  if (flow.step === 2) return signingView;
  return handoutView;
}

/**
 * Stops the camera, starts the flow afresh and draws. The waiting action (a prepared rotation, a
 * composed action) is dropped unless `keepWaiting`: "Start over" keeps it, and the request step
 * shows it with the way to drop it.
 */
function reset({ keepWaiting = false } = {}) {
  stopCamera();
  resetFlow();
  if (!keepWaiting) session.pendingAction = null;
  draw();
}

/** Drops the waiting action and draws. */
function dropWaiting() {
  session.pendingAction = null;
  draw();
}

/** Shows a refusal at the review step. */
function refuse(refusal) {
  flow.refusal = refusal;
  flow.step = 1;
  draw();
}

// The waiting action a request without one takes: a rotation only for its own account.
function attachWaiting(request) {
  const waiting = session.pendingAction;
  if (request.action || !waiting) return null;
  if (waiting.accountIndex === undefined || waiting.accountIndex === null) return waiting.action;
  const found = findAccount(accounts(), request, addressOf);
  if (found && found.account.index === waiting.accountIndex) return waiting.action;
  flow.rotationWaitsFor =
    accountByIndex(waiting.accountIndex)?.name ?? `Account ${waiting.accountIndex + 1}`;
  return null;
}

/**
 * Shows a signing again instead of signing: a kept signature goes straight to the hand-out; one
 * never made is made on the Sign step, with the same key over the same digest.
 */
async function showAgain(again) {
  stopCamera();
  flow.job = null;
  flow.refusal = null;
  flow.again = again;
  if (!again.kept) {
    flow.step = 2;
    draw();
    return;
  }
  try {
    flow.result = await storedResult(again.accountIndex, again.generation);
  } catch (e) {
    if (e instanceof Refusal) refuse(e);
    else toast(messageOf(e), 'danger', 6000);
    return;
  }
  flow.step = 3;
  draw();
}

/**
 * Takes a request that the intake read: probes it at once, brings the vault up to what this
 * computer knows (the witness, the TPM), then review or compose. Whatever the hold would refuse
 * for the state of the witness shows as the refusal now, before any hold is offered.
 */
async function accept(request) {
  stopCamera();
  flow.request = request;
  flow.refusal = null;
  flow.rotationWaitsFor = null;
  flow.replaceLost = false;
  flow.again = null;
  flow.action = attachWaiting(request);
  // Every request read for an account of this vault teaches the ledger the chain's next key.
  const noted = noteRead(request);
  flow.chainAhead = noted.chainAhead;
  noted.saved.catch((e) => toast(messageOf(e), 'danger', 6000));
  try {
    plan(request, request.action ?? flow.action ?? { kind: 'cancel' });
    await prepareReview();
  } catch (e) {
    if (!(e instanceof Refusal)) {
      toast(messageOf(e), 'danger', 6000);
      return;
    }
    refuse(e);
    return;
  }
  // Another request may have been taken meanwhile: only the latest one goes on.
  if (flow.request !== request) return;
  flow.step = 1;
  flow.composing = !request.action && !flow.action;
  draw();
}

/**
 * Feeds the intake with `read(intake)`: a completed request is accepted; a refusal drops every
 * frame collected so far and shows as a toast, or is handed to `said(message)` by a tab that
 * shows it beside the input. Returns true when the intake took the input.
 */
function feed(read, said) {
  let answer;
  try {
    answer = read(flow.intake);
  } catch (e) {
    if (!(e instanceof Refusal)) throw e;
    flow.intake.reset();
    if (said) said(e.message);
    else toast(e.message, 'danger', 5000);
    return false;
  }
  if (answer.request) accept(answer.request);
  return true;
}

function screenOps() {
  const at = drawn;
  return {
    ctx: live.ctx,
    draw,
    reset,
    dropWaiting,
    refuse,
    accept,
    showAgain,
    feed,
    startScan,
    stopCamera,
    /** True while the drawing this view belongs to is the one on display. */
    current: () => live !== null && drawn === at,
  };
}

/** The Sign screen (route "sign"). */
export function signScreen(main, ctx) {
  // A finished or refused request is not resumed; one waiting at step 0 or 1 is.
  if (flow.step >= 2 || flow.refusal) resetFlow();
  live = { main, ctx };
  draw();
  return () => {
    stopCamera();
    closeWithoutAsking();
    live = null;
  };
}

export default signScreen;
