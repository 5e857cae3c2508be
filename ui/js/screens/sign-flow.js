// The sign flow's state: one object for the life of the page, so that leaving the Sign screen (to
// copy an address, say) does not lose a request that was already read. The screen and its step
// views read and change it; nothing else does.

import { Intake } from '../intake.js';

/** The four steps, in the stepper's words. */
export const STEPS = ['Request', 'Review', 'Sign', 'Hand out'];

/** The flow: where the user is, what was read, composed, refused or signed. */
export const flow = {
  /** The running or finished signing job: { promise, digits }, or null. */
  job: null,
  /** 0 Request, 1 Review, 2 Sign, 3 Hand out. */
  step: 0,
  intake: new Intake(),
  /** How the request is brought: "scan", "paste" or "file". */
  tab: 'scan',
  request: null,
  /** The action to sign when the request carries none (composed or attached), or null. */
  action: null,
  refusal: null,
  /** The sign result: { signed, plan, described, digest }. */
  result: null,
  composing: false,
  /** The compose kind chosen last; null means "eth". */
  composeKind: null,
  /** The chain reported keys used that this computer never signed with. */
  chainAhead: false,
  /** The name of the account a waiting rotation is kept for, when this request is another's. */
  rotationWaitsFor: null,
  /** The user typed that the signature the chain has not seen is lost: a new key may sign. */
  replaceLost: false,
  /** A signing to show again instead of signing: { accountIndex, generation, kept }, or null. */
  again: null,
};

/** Back to an empty step 0 with a fresh intake; the chosen tab and compose kind stay. */
export function resetFlow() {
  Object.assign(flow, {
    job: null,
    step: 0,
    intake: new Intake(),
    request: null,
    action: null,
    refusal: null,
    result: null,
    composing: false,
    chainAhead: false,
    rotationWaitsFor: null,
    replaceLost: false,
    again: null,
  });
}

/** The action the flow signs: the request's own, else the composed or attached one. */
export function actionToSign() {
  return flow.request?.action ?? flow.action;
}

// A value in a form that compares field by field whatever the order of the fields, with big
// or ordinary numbers as their decimal text.
function canonical(value) {
  if (typeof value === 'bigint' || typeof value === 'number') return String(value);
  if (Array.isArray(value)) return value.map(canonical);
  if (value !== null && typeof value === 'object') {
    return Object.keys(value)
      .sort()
      .map((key) => [key, canonical(value[key])]);
  }
  return value;
}
const plain = (value) => JSON.stringify(canonical(value));

/** True when two actions hold the same fields with the same values. */
export function sameAction(a, b) {
  return a !== null && a !== undefined && b !== null && b !== undefined && plain(a) === plain(b);
}
