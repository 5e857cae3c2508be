// Key meter: the 32 by 32 picture of one tree's 1,024 one-time keys, drawn on a canvas.
// Used keys are faint, the next key glows in ember and pulses, key 1023 (kept back for the
// rotation to a fresh tree) is outlined in amber. The pulse loop stops by itself once the meter
// has left the page, so a screen never has to remember to stop it. The pointer shows a key's
// number and state in a tooltip; from the keyboard, arrow keys move a cursor across the keys
// and each one is read out as the tooltip says it.

import { h, prefersReducedMotion } from './dom.js';

/** Number of keys in one tree. */
export const METER_KEYS = 1024;
/** The key kept for rotating. */
export const METER_RESERVED = 1023;
/** Width of the ruler column to the left of the grid, in CSS pixels. */
export const RULER_W = 38;

const COLS = 32;
const USED = 'rgba(255, 240, 226, 0.16)';
const FUTURE_FILL = 'rgba(255, 240, 226, 0.045)';
const FUTURE_LINE = 'rgba(255, 240, 226, 0.12)';
const EMBER = '#FF5A1F';
const AMBER = '#F6C48E';
const PEARL = '#FFF1E2';
const RULER = [
  [0, '0'],
  [8, '256'],
  [16, '512'],
  [24, '768'],
  [31, '1,023'],
];
// A detached meter keeps its loop alive this long, in case it is attached again soon.
const IDLE_STOP_MS = 2000;
const PASS_GAP_MS = 50;

/** Grid geometry for a meter of the given size in CSS pixels: gap and cell side. */
export function meterGeometry(size) {
  const gap = Math.max(1.5, size / 150);
  const cell = (size - (COLS - 1) * gap) / COLS;
  return { gap, cell, step: cell + gap };
}

/** The state of key i when the next key is `next`: "used", "next", "kept for rotate" or "unused". */
export function keyState(i, next) {
  if (i < next) return 'used';
  if (i === next) return 'next';
  if (i === METER_RESERVED) return 'kept for rotate';
  return 'unused';
}

function cellAt(i, step) {
  return { x: (i % COLS) * step, y: Math.floor(i / COLS) * step };
}

function paint(ctx, size, d, next, pulse, cursor) {
  const { cell, step } = meterGeometry(size);
  ctx.setTransform(d, 0, 0, d, 0, 0);
  ctx.clearRect(0, 0, size, size);
  for (let i = 0; i < METER_KEYS; i++) {
    if (i === next) continue;
    const x = (i % COLS) * step;
    const y = Math.floor(i / COLS) * step;
    if (i < next) {
      ctx.fillStyle = USED;
      ctx.fillRect(x, y, cell, cell);
    } else {
      ctx.fillStyle = FUTURE_FILL;
      ctx.fillRect(x, y, cell, cell);
      ctx.strokeStyle = FUTURE_LINE;
      ctx.lineWidth = 1;
      ctx.strokeRect(x + 0.5, y + 0.5, cell - 1, cell - 1);
    }
  }
  if (next <= METER_RESERVED) {
    const x = (METER_RESERVED % COLS) * step;
    const y = Math.floor(METER_RESERVED / COLS) * step;
    ctx.strokeStyle = AMBER;
    ctx.lineWidth = 1.5;
    ctx.strokeRect(x + 0.75, y + 0.75, cell - 1.5, cell - 1.5);
  }
  if (next >= 0 && next < METER_KEYS) {
    const x = (next % COLS) * step;
    const y = Math.floor(next / COLS) * step;
    ctx.save();
    // The shadow is not scaled by the transform, so the blur is given in backing pixels.
    ctx.shadowBlur = 14 * d;
    ctx.shadowColor = `rgba(255, 90, 31, ${(0.85 * pulse).toFixed(3)})`;
    ctx.fillStyle = EMBER;
    ctx.fillRect(x, y, cell, cell);
    ctx.restore();
    ctx.fillStyle = EMBER;
    ctx.fillRect(x, y, cell, cell);
  }
  if (cursor >= 0) {
    const { x, y } = cellAt(cursor, step);
    ctx.strokeStyle = PEARL;
    ctx.lineWidth = 1.5;
    ctx.strokeRect(x + 0.75, y + 0.75, cell - 1.5, cell - 1.5);
  }
}

// Where a key press moves the keyboard cursor from `at`; null for keys the meter leaves alone.
const MOVES = {
  ArrowLeft: (at) => at - 1,
  ArrowRight: (at) => at + 1,
  ArrowUp: (at) => at - COLS,
  ArrowDown: (at) => at + COLS,
  Home: () => 0,
  End: () => METER_RESERVED,
};

// The cursor after the key `key` is pressed at `at`, kept on the grid; null when the key does
// not move it.
function moveCursor(at, key) {
  const move = MOVES[key];
  if (!move) return null;
  return Math.max(0, Math.min(METER_RESERVED, move(at)));
}

// What the meter says of key i: its number and state, "Key 12, used".
function keySpoken(i, next) {
  return `Key ${i}, ${keyState(i, next)}`;
}

/**
 * The key meter for the next key number `next`, `size` CSS pixels square (default 288), with
 * `label` as its accessible name. Returns the meter element; `isRunning()` on it tells whether
 * its pulse loop is still alive.
 */
export function keyMeter(next, size = 288, label = '') {
  const n = Math.max(0, Math.min(METER_KEYS, Math.floor(Number(next) || 0)));
  const d = Math.min(2, globalThis.devicePixelRatio || 1);
  // A slider to assistive technology: focusable, moved by the arrow keys, and read out through
  // its value text, one key at a time.
  const canvas = h('canvas', {
    class: 'km-canvas',
    role: 'slider',
    tabindex: '0',
    'aria-roledescription': 'key meter',
    'aria-label': label,
    'aria-valuemin': '0',
    'aria-valuemax': String(METER_RESERVED),
    width: Math.round(size * d),
    height: Math.round(size * d),
    style: { width: `${size}px`, height: `${size}px` },
  });
  const tip = h('div', { class: 'km-tip', hidden: true, 'aria-hidden': 'true' });
  const { step, cell } = meterGeometry(size);
  const ruler = h(
    'div',
    {
      class: 'km-ruler',
      'aria-hidden': 'true',
      style: { width: `${RULER_W}px`, height: `${size}px` },
    },
    RULER.map(([row, text]) =>
      h('span', { class: 'km-mark', text, style: { top: `${row * step + cell / 2}px` } }),
    ),
  );
  const root = h('div', { class: 'keymeter', data: { next: String(n) } }, ruler, canvas, tip);
  const ctx = canvas.getContext('2d');
  // The keyboard cursor: -1 while the meter does not have focus.
  let cursor = -1;
  let pulse = 1;
  const draw = (p) => {
    pulse = p;
    if (ctx) paint(ctx, size, d, n, pulse, cursor);
  };
  draw(1);

  // The tooltip over key i, placed from a point (x, y) in the canvas.
  const showTip = (i, x, y) => {
    tip.textContent = `Key ${i}  ${keyState(i, n)}`;
    tip.style.left = `${RULER_W + Math.min(x + 12, size - 120)}px`;
    tip.style.top = `${y - 30}px`;
    tip.hidden = false;
  };

  // The key the value text names; the keyboard cursor starts on the next key.
  const describe = (i) => {
    canvas.setAttribute('aria-valuenow', String(i));
    canvas.setAttribute('aria-valuetext', keySpoken(i, n));
  };
  describe(Math.min(n, METER_RESERVED));
  // The cursor at key i: drawn, read out through the value text, and named in the tooltip.
  const setCursor = (i) => {
    cursor = i;
    describe(i);
    draw(pulse);
    const { x, y } = cellAt(i, step);
    showTip(i, x + cell / 2, y + cell / 2);
  };

  canvas.addEventListener('mousemove', (e) => {
    const box = canvas.getBoundingClientRect();
    const fx = (e.clientX - box.left) / box.width;
    const fy = (e.clientY - box.top) / box.height;
    const col = Math.floor(fx * COLS);
    const row = Math.floor(fy * COLS);
    if (!(col >= 0 && col < COLS && row >= 0 && row < COLS)) {
      tip.hidden = true;
      return;
    }
    showTip(row * COLS + col, e.clientX - box.left, e.clientY - box.top);
  });
  canvas.addEventListener('mouseleave', () => {
    tip.hidden = true;
  });
  // The cursor shows when the keyboard brings focus here, or with the first key pressed after a
  // click; a click alone leaves the picture as it is.
  const described = () => Number(canvas.getAttribute('aria-valuenow'));
  canvas.addEventListener('focus', () => {
    if (canvas.matches(':focus-visible')) setCursor(described());
  });
  canvas.addEventListener('blur', () => {
    cursor = -1;
    tip.hidden = true;
    draw(pulse);
  });
  canvas.addEventListener('keydown', (e) => {
    const to = moveCursor(cursor >= 0 ? cursor : described(), e.key);
    if (to === null) return;
    e.preventDefault();
    setCursor(to);
  });

  let running = !prefersReducedMotion() && n < METER_KEYS;
  let lastDrawn = performance.now();
  const pass = (t) => {
    const now = performance.now();
    if (root.isConnected) {
      draw(0.65 + 0.35 * Math.sin(t / 700));
      lastDrawn = now;
    } else if (now - lastDrawn > IDLE_STOP_MS) {
      running = false;
      return;
    }
    setTimeout(() => requestAnimationFrame(pass), PASS_GAP_MS);
  };
  if (running) requestAnimationFrame(pass);
  root.isRunning = () => running;
  return root;
}
