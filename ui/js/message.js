// The words of a failure. A host command fails with plain text rather than an Error, so a caught
// value may be either; screens and the session show the one sentence it carries.

/** The message of a failure: the text itself, or an error's message, or its text form. */
export function messageOf(failure) {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure.message === 'string' && failure.message) return failure.message;
  return String(failure);
}
