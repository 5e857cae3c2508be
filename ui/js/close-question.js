// What the page has to say before its window closes. Closing (the frame's close button, Ctrl+Q)
// makes the host call the function below first: a sentence means ask the user, with "Keep open"
// and "Close"; the empty text means close. Nothing is saved on closing, so the one thing a user
// could lose from view is what is shown and not yet saved.

let question = '';

/** The sentence the host asks before closing, or '' for none. */
export function askBeforeClosing(text) {
  question = String(text ?? '');
}

Object.defineProperty(globalThis, '__QUORVEL_CLOSE_QUESTION__', {
  value: () => question,
  enumerable: false,
  configurable: false,
  writable: false,
});
