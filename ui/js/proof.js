// The offline proof: three real attempts to reach an outside host, judged by what the web view
// itself reports. A blocked connection looks the same to a page as "no internet", so an attempt
// counts as blocked only when the content policy's own violation event names it; anything else
// that does not reach the host is "failed", and the user is told not to trust the build.

import { sleep } from './dom.js';

/** An outside web host that answers when it can be reached. */
export const PROBE_ORIGIN = 'https://example.com';

// Violation events arrive on a later task than the failure of the attempt they belong to.
const EVENT_WAIT_MS = 120;
const SILENCE_MS = 3000;

/**
 * The three attempts against `origin` (an http or https origin; the WebSocket uses the ws or
 * wss origin of the same host): { id, name, url } each, and `beacon` for xhr.
 */
export function probeTests(origin) {
  const base = String(origin).replace(/\/+$/, '');
  const ws = base.replace(/^http/, 'ws');
  return Object.freeze(
    [
      { id: 'fetch', name: 'fetch()', url: `${base}/?tavu=fetch` },
      { id: 'ws', name: 'WebSocket', url: `${ws}/?tavu=ws` },
      {
        id: 'xhr',
        name: 'XMLHttpRequest and sendBeacon',
        url: `${base}/?tavu=xhr`,
        beacon: `${base}/?tavu=beacon`,
      },
    ].map(Object.freeze),
  );
}

/** The attempts the Settings screen runs, in order. */
export const TESTS = probeTests(PROBE_ORIGIN);

function tryFetch(test) {
  return fetch(test.url, { mode: 'no-cors', cache: 'no-store' }).then(
    () => 'reached',
    () => 'failed',
  );
}

function tryWebSocket(test) {
  return new Promise((resolve) => {
    let socket;
    try {
      socket = new WebSocket(test.url);
    } catch {
      resolve('failed');
      return;
    }
    const end = (outcome) => {
      clearTimeout(timer);
      socket.onopen = socket.onerror = null;
      try {
        socket.close();
      } catch {
        // Closing a socket that never opened can throw; the outcome is already known.
      }
      resolve(outcome);
    };
    const timer = setTimeout(() => end('failed'), SILENCE_MS);
    socket.onopen = () => end('reached');
    socket.onerror = () => end('failed');
  });
}

function tryXhr(test) {
  const request = new Promise((resolve) => {
    try {
      const xhr = new XMLHttpRequest();
      xhr.open('GET', test.url);
      xhr.timeout = SILENCE_MS;
      xhr.onload = () => resolve('reached');
      xhr.onerror = xhr.ontimeout = () => resolve('failed');
      xhr.send();
    } catch {
      resolve('failed');
    }
  });
  // Its answer only says the beacon was queued; only the violation event proves it was stopped.
  try {
    navigator.sendBeacon(test.beacon, 'x');
  } catch {
    // Ignored for the same reason.
  }
  return request;
}

const ATTEMPTS = { fetch: tryFetch, ws: tryWebSocket, xhr: tryXhr };

const mentions = (event, query) => String(event.uri).includes(query);
const isConnect = (event) => String(event.directive).includes('connect-src');

/** Judges one attempt from its outcome and the violation events recorded for it. */
export function judge(test, outcome, events) {
  const mine = events.filter(
    (e) => mentions(e, `tavu=${test.id}`) || (test.id === 'xhr' && mentions(e, 'tavu=beacon')),
  );
  let state = 'failed';
  if (outcome === 'reached') state = 'reached';
  else if (test.id === 'xhr') {
    const stopped = (query) => mine.some((e) => mentions(e, query) && isConnect(e));
    if (stopped('tavu=xhr') && stopped('tavu=beacon')) state = 'blocked';
  } else if (mine.some(isConnect)) state = 'blocked';
  const directives = [...new Set(mine.map((e) => e.directive))];
  return {
    ...test,
    state,
    directive: directives.length ? directives.join(', ') : 'none reported',
    policy: mine[0]?.policy ?? '',
    events: mine.length,
  };
}

/**
 * Runs the attempts one after the other: `onStart(test)` before each, `onResult(result)` after
 * it. Resolves to the results ({ ...test, state, directive, policy, events }). The attempts
 * default to TESTS; a test may pass others.
 */
export async function runOfflineProof(onStart = () => {}, onResult = () => {}, tests = TESTS) {
  const events = [];
  const listen = (e) =>
    events.push({
      uri: e.blockedURI,
      directive: e.effectiveDirective || e.violatedDirective,
      policy: e.originalPolicy,
    });
  document.addEventListener('securitypolicyviolation', listen);
  const results = [];
  try {
    for (const test of tests) {
      onStart(test);
      const outcome = await ATTEMPTS[test.id](test);
      await sleep(EVENT_WAIT_MS);
      const result = judge(test, outcome, events);
      results.push(result);
      onResult(result);
    }
  } finally {
    document.removeEventListener('securitypolicyviolation', listen);
  }
  return results;
}

const HASH = /'sha256-[^']*'/g;
const HASH_RUN = /'sha256-[^']*'(?:\s+'sha256-[^']*')*/;

/**
 * A readable form of a policy: with three or more script hashes, their first run becomes one
 * source and a count; fewer are left as they are.
 */
export function shortenHashes(policy) {
  const text = String(policy ?? '');
  const total = (text.match(HASH) ?? []).length;
  if (total < 3) return text;
  return text
    .replace(
      HASH_RUN,
      `'sha256-...' (x${total}: the hashes of the scripts the application shell injects)`,
    )
    .replace(/\s+;/g, ';');
}
