// Page toolkit: element construction, icons, toasts, dialogs, clipboard, time formats and
// small timing helpers. Nothing here sets a style attribute: computed styles go through the
// element's style object, everything else through classes, because the content policy ignores
// inline style attributes.

import { drawIcon } from './icons.js';

const SVG_NS = 'http://www.w3.org/2000/svg';

/** Appends children to an element: flattened to any depth, null/undefined/false skipped, non-elements as text; returns the element. */
export function append(el, ...children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) append(el, ...child);
    else if (child instanceof Node) el.appendChild(child);
    else el.appendChild(document.createTextNode(String(child)));
  }
  return el;
}

/** Creates an element with properties (class, text, style object, on* listeners, data, attributes) and children. */
export function h(tag, props, ...children) {
  const el = document.createElement(tag);
  if (props) {
    for (const [key, value] of Object.entries(props)) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'class') el.className = value;
      else if (key === 'text') el.textContent = String(value);
      else if (key === 'style') setStyle(el, value);
      else if (key.startsWith('on') && typeof value === 'function') {
        el.addEventListener(key.slice(2).toLowerCase(), value);
      } else if (key === 'data') {
        for (const [name, v] of Object.entries(value)) el.dataset[name] = String(v);
      } else if (value === true) el.setAttribute(key, '');
      else el.setAttribute(key, String(value));
    }
  }
  return append(el, children);
}

// Property by property through the style object: the policy blocks style attributes in markup,
// but the object model still applies.
function setStyle(el, styles) {
  if (typeof styles !== 'object') throw new TypeError('style must be an object of properties');
  for (const [prop, value] of Object.entries(styles)) {
    if (value === undefined || value === null || value === false) continue;
    if (prop.startsWith('--') || prop.includes('-')) el.style.setProperty(prop, String(value));
    else el.style[prop] = value;
  }
}

/** Removes all children of an element; returns the element. */
export function clear(el) {
  while (el.firstChild) el.removeChild(el.firstChild);
  return el;
}

/** An inline line-art icon on the 20 x 20 grid; an unknown name gives an empty image. */
export function icon(name, size = 18, cls) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 20 20');
  svg.setAttribute('width', String(size));
  svg.setAttribute('height', String(size));
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', '1.5');
  svg.setAttribute('stroke-linecap', 'round');
  svg.setAttribute('stroke-linejoin', 'round');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  svg.setAttribute('class', cls ? `icon ${cls}` : 'icon');
  drawIcon(svg, name);
  return svg;
}

/** Shows a toast of the given kind at the bottom right for `duration` ms; it never takes focus. */
export function toast(message, kind = 'info', duration = 3200) {
  const stack = document.getElementById('toasts') || document.body;
  const el = h('div', { class: `toast toast-${kind}` }, message);
  stack.appendChild(el);
  requestAnimationFrame(() => el.classList.add('in'));
  setTimeout(() => {
    el.classList.remove('in');
    setTimeout(() => el.remove(), 220);
  }, duration);
  return el;
}

/** Copies text to the clipboard (with a fallback when the clipboard interface refuses) and shows an "ok" toast. */
export async function copyText(text, label = 'Copied') {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    fallbackCopy(text);
  }
  toast(label, 'ok', 1600);
}

// The old copy command needs a selected, attached text area; keep it off-screen and remove it at once.
function fallbackCopy(text) {
  const area = h('textarea', {
    class: 'copy-buffer',
    readonly: true,
    'aria-hidden': 'true',
    tabindex: '-1',
  });
  area.value = text;
  setStyle(area, { position: 'fixed', left: '-10000px', top: '0', opacity: '0' });
  document.body.appendChild(area);
  const previous = document.activeElement;
  area.select();
  try {
    document.execCommand('copy');
  } catch {
    // Nothing more to try; the toast still reports the attempt, as the clipboard gives no answer.
  } finally {
    area.remove();
    if (previous && typeof previous.focus === 'function') previous.focus();
  }
}

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), a[href], select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusables(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter(
    (el) => el.getClientRects().length > 0 && !el.closest('[hidden]'),
  );
}

// Where focus goes when a dialog opens: the element marked `data-autofocus`, else the body's
// first field or button (screens put the safe action first), else the dialog itself, so that
// its title is read. Never the close cross: Enter there would dismiss what was just opened.
function initialFocus(dialog, body) {
  return (
    body.querySelector('[data-autofocus]') ||
    focusables(body).find((el) => el.matches('input, select, textarea')) ||
    focusables(body)[0] ||
    dialog
  );
}

/** Opens a dialog with a title, a body element, an on-close callback and an optional wide form; returns { close }. */
export function modal(title, body, onClose, wide = false) {
  const opener = document.activeElement;
  const closeBtn = h('button', {
    type: 'button',
    class: 'icon-btn modal-close',
    'aria-label': 'Close',
    title: 'Close',
  });
  closeBtn.appendChild(icon('x', 16));
  const bodyEl = h('div', { class: 'modal-body' }, body);
  const dialog = h(
    'div',
    {
      class: wide ? 'modal wide' : 'modal',
      role: 'dialog',
      'aria-modal': 'true',
      'aria-label': title,
      tabindex: '-1',
    },
    h('header', { class: 'modal-head' }, h('h2', { class: 'modal-title', text: title }), closeBtn),
    bodyEl,
  );
  const scrim = h('div', { class: 'scrim' }, dialog);
  let open = true;

  function onKey(e) {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close();
      return;
    }
    if (e.key !== 'Tab') return;
    const items = focusables(dialog);
    if (items.length === 0) {
      e.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    // Focus on the dialog itself (a dialog with nothing to press yet) counts as outside the
    // cycle: Tab enters at the first element, Shift+Tab at the last.
    if (!dialog.contains(active) || active === dialog) {
      e.preventDefault();
      (e.shiftKey ? last : first).focus();
    } else if (e.shiftKey && active === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && active === last) {
      e.preventDefault();
      first.focus();
    }
  }

  function close() {
    if (!open) return;
    open = false;
    document.removeEventListener('keydown', onKey, true);
    scrim.classList.remove('in');
    setTimeout(() => scrim.remove(), 180);
    if (opener && opener.isConnected && typeof opener.focus === 'function') opener.focus();
    if (onClose) onClose();
  }

  closeBtn.addEventListener('click', close);
  scrim.addEventListener('mousedown', (e) => {
    if (e.target === scrim) close();
  });
  document.addEventListener('keydown', onKey, true);
  (document.getElementById('modal-root') || document.body).appendChild(scrim);
  requestAnimationFrame(() => {
    if (!open) return;
    scrim.classList.add('in');
    initialFocus(dialog, bodyEl).focus();
  });
  return { close, element: dialog };
}

const pad2 = (n) => String(n).padStart(2, '0');

/** Formats a time in ms as "YYYY-MM-DD HH:MM UTC". */
export function fmtUtc(ms) {
  const d = new Date(ms);
  const date = `${String(d.getUTCFullYear()).padStart(4, '0')}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())}`;
  return `${date} ${pad2(d.getUTCHours())}:${pad2(d.getUTCMinutes())} UTC`;
}

const MONTHS = [
  'January',
  'February',
  'March',
  'April',
  'May',
  'June',
  'July',
  'August',
  'September',
  'October',
  'November',
  'December',
];

/**
 * Formats a time in ms as "D Month YYYY at HH:MM:SS" in the computer's own time zone (the form
 * the host's own messages use), or "an unknown time" when there is none.
 */
export function fmtLocal(ms) {
  if (!Number.isFinite(ms)) return 'an unknown time';
  const d = new Date(ms);
  const time = `${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
  return `${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()} at ${time}`;
}

/** Formats the time elapsed since `ms` as "just now", "<m> min ago", "<n> h ago" or "<n> d ago". */
export function fmtAgo(ms, now = Date.now()) {
  const s = Math.max(0, Math.round((now - ms) / 1000));
  if (s < 60) return 'just now';
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `${Math.floor(s / 3600)} h ago`;
  return `${Math.floor(s / 86400)} d ago`;
}

/** True when the system asks for reduced motion; false when media queries cannot be asked. */
export function prefersReducedMotion() {
  try {
    return window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

/** A promise resolved after `ms` milliseconds. */
export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** A promise resolved on the next animation frame. */
export function frame() {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}
