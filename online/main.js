// The `tavu` command of the online computer: makes requests for the offline signer from what the
// chain holds, and relays the signed results back to the account contract.

import { EXIT, UserError } from './errors.js';
import * as addresses from './addresses.js';
import * as deploy from './deploy.js';
import * as deployFactory from './deploy-factory.js';
import * as nonce from './nonce.js';
import * as relay from './relay.js';
import * as status from './status.js';

const COMMANDS = { addresses, deploy, 'deploy-factory': deployFactory, nonce, relay, status };

export const HELP = `Usage: tavu <command> [options]

The online side of Quorvel: requests for the offline signer, and relays of what it signed.

Commands:
  nonce <account>   make a request from the account's state on the chain
  relay FILE|FRAMES check a signed result and send it to the account
  status <account>  show what the chain holds for an account
  deploy            create an account for a first key tree (test chains)
  deploy-factory    place the account implementation and factory on a chain
  addresses         print where deploy-factory places them, on any chain

Every command that reaches a chain takes --rpc URL (default http://127.0.0.1:8545); every one
takes --help. The relayer's key comes from the environment variable TAVU_RELAYER_KEY, never from
the command line.

Exit status: 0 done; 1 the input or the chain refused; 2 a mistake on the command line; 3 no
chain answers at the address; 70 an unexpected failure inside tavu.
`;

/**
 * Runs tavu with the arguments `argv` and returns its exit status. `io` has `out(text)` for data,
 * `err(text)` for messages and, on a terminal, `player(frames, caption)` that shows QR frames.
 */
export async function main(argv, io) {
  const [name, ...args] = argv;
  if (name === undefined || name === 'help' || name === '--help' || name === '-h') {
    io.out(HELP.trimEnd());
    return name === undefined ? EXIT.USAGE : 0;
  }
  const command = Object.hasOwn(COMMANDS, name) ? COMMANDS[name] : null;
  if (!command) {
    io.err(`tavu has no command ${name}. See tavu --help.`);
    return EXIT.USAGE;
  }
  if (args.includes('--help') || args.includes('-h')) {
    io.out(command.HELP.trimEnd());
    return 0;
  }
  try {
    return await command.run(args, io);
  } catch (error) {
    if (error instanceof UserError) {
      io.err(error.message);
      return error.status;
    }
    // Not the user's mistake: say what broke in one line; the details are for a bug report.
    const text = String(error?.shortMessage ?? error?.message ?? error).split('\n')[0];
    io.err(`tavu stopped on an unexpected failure: ${text}`);
    return EXIT.INTERNAL;
  }
}
