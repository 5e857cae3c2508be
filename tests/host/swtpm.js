// A software TPM 2.0 for the tests of the real program: swtpm, started in a temporary state folder
// on free loopback ports. Give the program QUORVEL_TPM=<tcti> to reach it.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const HOST = '127.0.0.1';

/** True when the swtpm program is installed. */
export const swtpmAvailable = () => spawnSync('swtpm', ['--version']).status === 0;

const listenOn = (port) =>
  new Promise((resolve) => {
    const server = createServer();
    server.once('error', () => resolve(null));
    server.listen(port, HOST, () => resolve(server));
  });

const closeServer = (server) => new Promise((resolve) => server.close(resolve));

// A port P with P + 1 free too (swtpm's control channel).
async function freePortPair() {
  for (let attempt = 0; attempt < 100; attempt++) {
    const first = await listenOn(0);
    if (!first) continue;
    const port = first.address().port;
    const second = port < 65535 ? await listenOn(port + 1) : null;
    await closeServer(first);
    if (second) {
      await closeServer(second);
      return port;
    }
  }
  throw new Error('no free pair of loopback ports');
}

const accepts = (port) =>
  new Promise((resolve) => {
    const socket = connect(port, HOST);
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });

const pause = (ms) => new Promise((done) => setTimeout(done, ms));

// TPM2_Clear under the lockout hierarchy, whose authorisation a fresh TPM leaves empty: a
// password session (TPM_RS_PW) with an empty password.
const CLEAR_COMMAND = Buffer.from([
  0x80, 0x02, 0x00, 0x00, 0x00, 0x1b, 0x00, 0x00, 0x01, 0x26, // sessions tag, size 27, TPM2_Clear
  0x40, 0x00, 0x00, 0x0a, // TPM_RH_LOCKOUT
  0x00, 0x00, 0x00, 0x09, // authorisation area: 9 octets
  0x40, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, // TPM_RS_PW, no nonce, no attributes, no password
]); // prettier-ignore

// Sends one raw command to swtpm's command port and resolves to the response code.
function sendCommand(port, command) {
  return new Promise((resolve, reject) => {
    const socket = connect(port, HOST);
    let response = Buffer.alloc(0);
    socket.once('connect', () => socket.write(command));
    socket.on('data', (chunk) => {
      response = Buffer.concat([response, chunk]);
      if (response.length >= 10 && response.length >= response.readUInt32BE(2)) {
        socket.destroy();
        resolve(response.readUInt32BE(6));
      }
    });
    socket.once('error', reject);
    socket.once('close', () => reject(new Error('swtpm closed the connection')));
  });
}

/**
 * Starts swtpm and resolves to { tcti, stop(), clear() }: `tcti` is "swtpm:host=127.0.0.1,port=P";
 * `stop()` ends it and removes its state folder; `clear()` runs TPM2_Clear, which deletes every
 * counter of the owner hierarchy, as the user's clearing the TPM would.
 */
export async function startSwtpm() {
  // Another program may take the ports between their choice and swtpm's start: then it ends at
  // once, and other ports are tried.
  for (let attempt = 1; ; attempt++) {
    try {
      return await startOnce();
    } catch (error) {
      if (attempt === 5) throw error;
    }
  }
}

async function startOnce() {
  const state = mkdtempSync(join(tmpdir(), 'quorvel-swtpm-'));
  const port = await freePortPair();
  const child = spawn(
    'swtpm',
    [
      'socket',
      '--tpm2',
      '--tpmstate',
      `dir=${state}`,
      '--server',
      `type=tcp,bindaddr=${HOST},port=${port}`,
      '--ctrl',
      `type=tcp,bindaddr=${HOST},port=${port + 1}`,
      '--flags',
      'not-need-init,startup-clear',
    ],
    { stdio: ['ignore', 'ignore', 'pipe'] },
  );
  let said = '';
  child.stderr.on('data', (chunk) => (said += chunk));
  const ended = new Promise((resolve) => child.once('exit', resolve));
  let gone = false;
  ended.then(() => (gone = true));
  const stop = async () => {
    if (!gone) child.kill('SIGTERM');
    await ended;
    rmSync(state, { recursive: true, force: true });
  };
  const deadline = Date.now() + 10_000;
  while (!(await accepts(port + 1))) {
    if (gone || Date.now() > deadline) {
      await stop();
      throw new Error(`swtpm did not start: ${said.trim() || 'no answer'}`);
    }
    await pause(20);
  }
  return {
    tcti: `swtpm:host=${HOST},port=${port}`,
    stop,
    async clear() {
      const code = await sendCommand(port, CLEAR_COMMAND);
      if (code !== 0) throw new Error(`TPM2_Clear answered 0x${code.toString(16)}`);
    },
  };
}
