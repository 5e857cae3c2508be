// Hold to confirm: a button that acts only after it has been pressed for a while, so that a stray
// click or key press signs nothing. The fill grows from the left on animation frames while the
// press lasts; letting go early empties it at once. It knows nothing of what it confirms.

import { h, icon as drawIcon, prefersReducedMotion } from '../dom.js';

/** The longest hold asked for while the system prefers reduced motion, in milliseconds. */
export const REDUCED_HOLD_MS = 700;

const isHoldKey = (e) => e.key === ' ' || e.key === 'Enter';

/**
 * A hold-to-confirm button. `onConfirm` is called exactly one time, when the fill is full; the
 * button then stays full and disabled until its `reset()`.
 */
export function holdButton({
  label,
  holdLabel = 'Keep holding',
  duration = 1100,
  onConfirm,
  icon = 'sign',
  disabled = false,
  id,
} = {}) {
  const fill = h('span', { class: 'hold-fill', 'aria-hidden': 'true' });
  const text = h('span', { class: 'hold-label', text: label });
  const el = h(
    'button',
    {
      type: 'button',
      class: 'hold-btn',
      id,
      disabled,
      'aria-label': `${label}. Press and hold for ${(duration / 1000).toFixed(1)} seconds.`,
    },
    fill,
    drawIcon(icon, 18),
    text,
  );

  let confirmed = false;
  let running = 0;
  let began = 0;

  const setFill = (fraction) => {
    fill.style.transform = `scaleX(${fraction})`;
  };

  const tick = () => {
    const wanted = prefersReducedMotion() ? Math.min(duration, REDUCED_HOLD_MS) : duration;
    const fraction = Math.min(1, (performance.now() - began) / wanted);
    setFill(fraction);
    if (fraction < 1) {
      running = requestAnimationFrame(tick);
      return;
    }
    running = 0;
    confirmed = true;
    el.classList.remove('holding');
    el.classList.add('done');
    text.textContent = 'Signing...';
    el.disabled = true;
    onConfirm?.();
  };

  const begin = () => {
    if (confirmed || el.disabled || running) return false;
    began = performance.now();
    el.classList.add('holding');
    text.textContent = holdLabel;
    running = requestAnimationFrame(tick);
    return true;
  };

  const cancel = () => {
    if (confirmed || !running) return;
    cancelAnimationFrame(running);
    running = 0;
    el.classList.remove('holding');
    text.textContent = label;
    setFill(0);
  };

  el.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || !e.isPrimary) return;
    if (begin()) el.setPointerCapture?.(e.pointerId);
  });
  for (const type of ['pointerup', 'pointercancel', 'pointerleave', 'blur']) {
    el.addEventListener(type, cancel);
  }
  el.addEventListener('keydown', (e) => {
    if (!isHoldKey(e)) return;
    // Enter would click on every repeat and Space on release; the hold is the only action here.
    e.preventDefault();
    if (!e.repeat) begin();
  });
  el.addEventListener('keyup', (e) => {
    if (!isHoldKey(e)) return;
    e.preventDefault();
    cancel();
  });

  /** Re-arms the button: not confirmed, enabled, the fill empty. */
  el.reset = () => {
    if (running) cancelAnimationFrame(running);
    running = 0;
    confirmed = false;
    el.disabled = false;
    el.classList.remove('done', 'holding');
    text.textContent = label;
    setFill(0);
  };
  setFill(0);
  return el;
}
