// The idle lock's timer: one pending timeout that every sign of life restarts. Kept apart from the
// session so that it runs on whatever timers it is given (the page's, or a test's fake clock).

/**
 * A reset function: it clears the pending timer and, when `shouldArm()` says so, starts a new one
 * of `delay` milliseconds that calls `onIdle`. `timers` has `setTimeout` and `clearTimeout`.
 */
export function createIdleLock({ delay, shouldArm, onIdle, timers }) {
  let pending = null;
  return function reset() {
    if (pending !== null) {
      timers.clearTimeout(pending);
      pending = null;
    }
    if (!shouldArm()) return;
    pending = timers.setTimeout(() => {
      pending = null;
      onIdle();
    }, delay);
  };
}
