// Reading a subcommand's arguments: options through Node's parseArgs, each mistake one sentence.

import { parseArgs } from 'node:util';
import { usage } from './errors.js';

const ADDRESS = /^0x[0-9a-fA-F]{40}$/;
const WORD = /^0x[0-9a-fA-F]{64}$/;

/**
 * { values, positionals } of `args` for subcommand `command`, which takes the `options` given
 * (parseArgs form) and exactly `count` positional arguments, named `what` in the message.
 */
export function parse(command, args, options, count, what) {
  let parsed;
  try {
    parsed = parseArgs({ args, options, allowPositionals: true, strict: true });
  } catch (error) {
    const option = /'(-[^' ]*)/.exec(error.message)?.[1] ?? 'an option';
    const reason =
      error.code === 'ERR_PARSE_ARGS_UNKNOWN_OPTION'
        ? `tavu ${command} has no option ${option}`
        : `${option} of tavu ${command} needs a value`;
    throw usage(`${reason}. See tavu ${command} --help.`);
  }
  if (parsed.positionals.length !== count) {
    throw usage(`tavu ${command} takes ${what}. See tavu ${command} --help.`);
  }
  return parsed;
}

/** An address argument in lower case; `name` says which argument in the message. */
export function addressArg(text, name) {
  if (!ADDRESS.test(text ?? '')) {
    throw usage(`${name} must be an address: 0x and 40 hexadecimal digits.`);
  }
  return text.toLowerCase();
}

/** A 32-octet value argument in lower case. */
export function wordArg(text, name) {
  if (!WORD.test(text ?? '')) throw usage(`${name} must be 0x and 64 hexadecimal digits.`);
  return text.toLowerCase();
}

/** A whole number from `min` to `max`. */
export function wholeArg(text, name, min, max) {
  const n = /^[0-9]+$/.test(text) ? Number(text) : NaN;
  if (!(n >= min && n <= max)) {
    throw usage(`${name} must be a whole number from ${min} to ${max.toLocaleString('en-US')}.`);
  }
  return n;
}
