// The page's frame: boot, the router that picks a screen from the location hash and the lock
// state, the side rail, the demo bar and the page-wide failure toast. Screens draw into the main
// area and never touch the skeleton; the router never waits on anything.

import { session, init, subscribe, armIdleLock, lock, fingerprintOf } from './state.js';
import { h, clear, icon, toast } from './dom.js';
import { focusHeading, iconBtn } from './kit.js';
import { messageOf } from './message.js';

const DEMO_TEXT = 'Demo seed, fork only. Nothing on this screen is real money.';

// Screen modules load once at boot, before the first draw, so that drawing stays synchronous.
// A module exports its screen as the default export or under its route id.
const SCREEN_MODULES = {
  welcome: () => import('./screens/welcome.js'),
  create: () => import('./screens/create.js'),
  restore: () => import('./screens/restore.js'),
  unlock: () => import('./screens/unlock.js'),
  accounts: () => import('./screens/accounts.js'),
  sign: () => import('./screens/sign.js'),
  agents: () => import('./screens/agents.js'),
  guardians: () => import('./screens/guardians.js'),
  settings: () => import('./screens/settings.js'),
  help: () => import('./screens/help.js'),
};

const screens = new Map();
const loadErrors = new Map();

function screenFor(id, label) {
  return (main, ctx) => {
    const fn = screens.get(id);
    if (fn) return fn(main, ctx);
    // An app screen whose module is not part of this build (the import could not fetch it, a
    // TypeError) shows only its heading. A module that fails in any other way, and a missing
    // gate screen, are faults and show as such.
    const failure = loadErrors.get(id);
    if (label && failure instanceof TypeError) {
      main.appendChild(
        h(
          'div',
          { class: 'page' },
          h('header', { class: 'page-header' }, h('h1', { class: 'display', text: label })),
        ),
      );
      return undefined;
    }
    throw failure || new Error(`the ${id} screen is missing`);
  };
}

function entry(id, label, iconName) {
  return Object.freeze({ id, label, icon: iconName, screen: screenFor(id, label) });
}

/** Main navigation entries of the rail: id, label, icon name and screen function. */
export const NAV = Object.freeze([
  entry('accounts', 'Accounts', 'accounts'),
  entry('sign', 'Sign', 'sign'),
  entry('agents', 'Agents', 'agents'),
  entry('guardians', 'Guardians', 'guardians'),
]);

/** Secondary navigation entries, below the separator of the rail. */
export const NAV2 = Object.freeze([
  entry('settings', 'Settings', 'settings'),
  entry('help', 'Help', 'help'),
]);

/** Gate screens reachable by route while no vault is open. */
export const GATE = Object.freeze({
  welcome: screenFor('welcome'),
  create: screenFor('create'),
  restore: screenFor('restore'),
});

const unlockScreen = screenFor('unlock');

let cleanup = null;
let current = '';
let hold = false;

/** The route named by a location hash: "#" and an optional "/" dropped, everything from "?" on cut. */
export function routeOf(hash) {
  let r = String(hash || '');
  if (r.startsWith('#')) r = r.slice(1);
  if (r.startsWith('/')) r = r.slice(1);
  const q = r.indexOf('?');
  return q >= 0 ? r.slice(0, q) : r;
}

/** The context handed to every screen: navigation, forced redraw and the flow hold. */
export const ctx = Object.freeze({
  go(route) {
    const target = `#/${route}`;
    if (location.hash !== target) location.hash = target;
    else draw(true);
  },
  // The same screen drawn again stays where it was scrolled to: a choice made halfway down
  // (a network, a switch) does not throw the page back to its top. With `anchor` (a CSS
  // selector), the element it names stays where it was in the window.
  rerender(anchor) {
    const { main } = els();
    const at = main.scrollTop;
    const before = anchor ? layoutTop(document.querySelector(anchor)) - at : null;
    draw(true);
    keepScrolled(main, () => {
      const now = anchor ? layoutTop(document.querySelector(anchor)) : null;
      return now === null || before === null ? at : now - before;
    });
  },
  holdFlow(on) {
    hold = Boolean(on);
    if (!hold) draw(true);
  },
});

// Where `el` lies in the page as laid out, from the top of the document: its place without the
// movement of an entrance animation, which a measure on the screen would include. Null for none.
function layoutTop(el) {
  if (!el) return null;
  let y = 0;
  for (let n = el; n; n = n.offsetParent) y += n.offsetTop;
  return y;
}

// How long a redrawn screen may take to fill in what it reads from the host.
const REFILL_MS = 1500;

// Scrolls `main` to `target()`, and again as the redrawn screen settles (parts that the host
// answers for come a moment later and move what is below them), until the user scrolls or a
// moment has passed.
function keepScrolled(main, target) {
  main.scrollTop = target();
  const page = main.firstElementChild;
  if (!page) return;
  const watch = new ResizeObserver(() => {
    main.scrollTop = target();
  });
  const stop = () => {
    watch.disconnect();
    main.removeEventListener('wheel', stop);
    main.removeEventListener('keydown', stop);
  };
  watch.observe(page);
  main.addEventListener('wheel', stop, { once: true });
  main.addEventListener('keydown', stop, { once: true });
  setTimeout(stop, REFILL_MS);
}

function fatal(heading, message) {
  return h(
    'div',
    { class: 'fatal' },
    h('h1', { class: 'display', text: heading }),
    h('p', { class: 'lede', text: message }),
  );
}

const els = () => ({
  app: document.getElementById('app'),
  rail: document.getElementById('rail'),
  main: document.getElementById('main'),
  demo: document.getElementById('demo-bar'),
});

let drawCount = 0;
// The hash the last draw read: a hash change that a forced draw has already shown (a flow that
// sets the route and then releases its hold) is not drawn a second time.
let drawnHash = null;

function draw(force = false) {
  if (hold && !force) return;
  const { app, rail, main, demo } = els();
  drawnHash = location.hash;
  let route;
  let screen;
  if (!session.unlocked) {
    app.dataset.state = 'gate';
    rail.hidden = true;
    clear(rail);
    if (session.hasVault) {
      route = 'unlock';
      screen = unlockScreen;
    } else {
      const wanted = routeOf(location.hash);
      route = Object.hasOwn(GATE, wanted) ? wanted : 'welcome';
      screen = GATE[route];
    }
  } else {
    app.dataset.state = 'app';
    rail.hidden = false;
    const wanted = routeOf(location.hash);
    const found = [...NAV, ...NAV2].find((e) => e.id === wanted) || NAV[0];
    route = found.id;
    screen = found.screen;
    drawRail(rail, found.id);
  }

  demo.hidden = !session.flags?.demo;
  demo.textContent = session.flags?.demo ? DEMO_TEXT : '';

  if (cleanup) {
    const done = cleanup;
    cleanup = null;
    try {
      done();
    } catch (e) {
      toast(messageOf(e), 'danger', 6000);
    }
  }

  const routeChanged = drawCount > 0 && route !== current;
  current = route;
  clear(main);
  main.dataset.route = route;
  main.scrollTop = 0;

  const drawn = ++drawCount;
  const broke = (e) => {
    clear(main);
    main.appendChild(fatal('Something broke', messageOf(e)));
  };
  let result;
  try {
    result = screen(main, ctx);
  } catch (e) {
    broke(e);
    return;
  }
  if (drawn > 1) focusScreen(main, routeChanged);
  if (typeof result === 'function') cleanup = result;
  else if (result && typeof result.then === 'function') {
    // A screen that finishes drawing asynchronously hands its cleanup over later; if another
    // screen was drawn meanwhile, that cleanup runs at once.
    result.then(
      (fn) => {
        if (drawn === drawCount) focusScreen(main, routeChanged);
        if (typeof fn !== 'function') return;
        if (drawn === drawCount) cleanup = fn;
        else fn();
      },
      (e) => {
        if (drawn === drawCount) broke(e);
      },
    );
  }
}

/**
 * Moves focus to the heading of the screen just drawn, so that a screen reader announces it:
 * after a change of route, or when the redraw took away the element that had focus. Focus that
 * the screen placed itself (a password field, the first word cell) and focus inside a dialog
 * stay where they are. The heading takes focus only from script (tab index -1), so the skip link
 * stays the first Tab stop of the page. The first screen after boot leaves focus alone.
 */
function focusScreen(main, routeChanged) {
  const active = document.activeElement;
  const placed =
    active &&
    active.isConnected &&
    ((main.contains(active) && active !== main) ||
      document.getElementById('modal-root')?.contains(active));
  if (placed) return;
  const lost = !active || active === document.body || active === main || !active.isConnected;
  if (routeChanged || lost) focusHeading(main);
}

function navLink(e, active) {
  const isActive = e.id === active;
  return h(
    'a',
    {
      href: `#/${e.id}`,
      class: isActive ? 'nav-item active' : 'nav-item',
      'aria-current': isActive ? 'page' : undefined,
      onClick: (ev) => {
        if (!isActive) return;
        // The entry on display restarts its screen instead of navigating.
        ev.preventDefault();
        draw(true);
      },
    },
    icon(e.icon, 18),
    h('span', { class: 'nav-label', text: e.label }),
  );
}

function drawRail(rail, active) {
  clear(rail);
  const version = session.flags?.version ?? '';
  rail.append(
    h(
      'div',
      { class: 'brand' },
      h('img', { src: 'img/ring-96.png', width: '30', height: '30', alt: '', class: 'brand-mark' }),
      h('span', { class: 'brand-name', text: 'Quorvel' }),
      h('span', { class: 'brand-version mono', text: `v${version}` }),
    ),
    h(
      'nav',
      { class: 'nav', 'aria-label': 'Main' },
      NAV.map((e) => navLink(e, active)),
      h('div', { class: 'nav-sep', role: 'separator' }),
      NAV2.map((e) => navLink(e, active)),
    ),
    h(
      'div',
      { class: 'rail-foot' },
      h(
        'button',
        {
          type: 'button',
          class: 'offline-chip',
          'aria-label': 'This app has no network access. Open the offline check.',
          onClick: () => {
            const target = '#/settings?proof';
            if (location.hash !== target) location.hash = target;
            else draw(true);
          },
        },
        icon('wifi', 16, 'ok'),
        h(
          'span',
          { class: 'offline-text' },
          h('strong', { text: 'Offline by design' }),
          h('span', { text: 'Prove it' }),
        ),
      ),
      h(
        'div',
        { class: 'seed-id' },
        h(
          'div',
          { class: 'seed-id-text' },
          h('span', { class: 'seed-label', text: 'Seed' }),
          h('span', { class: 'seed-fp mono', text: fingerprintOf() }),
        ),
        iconBtn({ icon: 'lock', label: 'Lock now', onClick: () => lock() }),
      ),
    ),
  );
}

async function loadScreens() {
  const ids = Object.keys(SCREEN_MODULES);
  const results = await Promise.allSettled(ids.map((id) => SCREEN_MODULES[id]()));
  results.forEach((r, i) => {
    const id = ids[i];
    if (r.status === 'rejected') {
      loadErrors.set(id, r.reason);
      return;
    }
    const mod = r.value;
    const fn = [mod.default, mod[id], mod[`${id}Screen`]].find((f) => typeof f === 'function');
    if (fn) screens.set(id, fn);
    else loadErrors.set(id, new Error(`the ${id} screen module has no screen function`));
  });
}

async function boot() {
  const { app, main } = els();
  const screensLoaded = loadScreens();
  try {
    await init();
  } catch (e) {
    clear(main);
    main.appendChild(fatal('Could not open the vault', messageOf(e)));
    return;
  }
  await screensLoaded;
  armIdleLock();
  let seen = { unlocked: session.unlocked, hasVault: session.hasVault };
  subscribe(() => {
    const now = { unlocked: session.unlocked, hasVault: session.hasVault };
    const changed = now.unlocked !== seen.unlocked || now.hasVault !== seen.hasVault;
    seen = now;
    // A vault save leaves the lock state alone, so it never rebuilds the screen under the user.
    if (changed) draw();
  });
  window.addEventListener('hashchange', () => {
    if (location.hash !== drawnHash) draw();
  });
  draw();
  app.dataset.ready = '1';
}

window.addEventListener('unhandledrejection', (e) => {
  toast(messageOf(e.reason), 'danger', 6000);
});

// The skip link must move focus, not the location hash, which the router reads as a route.
document.querySelector('a.skip')?.addEventListener('click', (e) => {
  e.preventDefault();
  document.getElementById('main')?.focus();
});

boot();
