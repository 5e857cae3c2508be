// What `tavu` says when it stops: one sentence for the user and an exit status by who must act.

/**
 * Exit statuses: the input or the chain refused (1), the command line was wrong (2), no chain
 * answers (3), a fault inside tavu (70, as sysexits' EX_SOFTWARE).
 */
export const EXIT = Object.freeze({ REFUSED: 1, USAGE: 2, UNREACHABLE: 3, INTERNAL: 70 });

/** A failure the user can act on: its message is one finished sentence, shown as it stands. */
export class UserError extends Error {
  constructor(message, status = EXIT.REFUSED) {
    super(message);
    this.name = 'UserError';
    this.status = status;
  }
}

/** Shorthand for a refusal with the default status. */
export const refuse = (message) => new UserError(message);

/** Shorthand for a command-line mistake. */
export const usage = (message) => new UserError(message, EXIT.USAGE);
