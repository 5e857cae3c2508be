// The pieces of a whole round trip on a local chain: the real program started in a demo run with
// its own home (the "Save as" dialog opens in its Documents), working in the folder where `tavu`
// runs as a person runs it, against the chain.

import { execFile } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { toJson } from '../../sdk/src/index.js';
import { startHost, tempDir } from './harness.js';

const TAVU = new URL('../../online/tavu.js', import.meta.url).pathname;
const DEMO_SEED = '5d1c0a7e3b2f49e8a6c4d2b0f1e3c5a79b8d6f4e2c0a1b3d5f7e9c8a6b4d2f01';
const run = promisify(execFile);

/** The vault password of the round trip. */
export const PASSWORD = 'Round trip 4663!';

/**
 * Starts the program for a round trip against `chain` (from openChain): { host, tavu(...args)
 * resolving to its standard output, lastErr() giving the standard error of the last tavu run,
 * actionFile(action) giving a path, close() }.
 */
export async function startRoundTrip(chain) {
  const home = tempDir();
  const work = join(home, 'online');
  mkdirSync(work);
  mkdirSync(join(home, 'Documents'));
  const host = await startHost({
    env: {
      QUORVEL_DATA_DIR: join(home, 'data'),
      QUORVEL_DEMO: '1',
      QUORVEL_DEMO_SEED: DEMO_SEED,
      HOME: home,
      // The web process's compositor thread crashed in Mesa's software rasterizer (a segfault
      // in swrast_dri.so under Xvfb) in about half of the runs of this long trip on a busy
      // machine; drawn without compositing, the page is the same and the trip runs through.
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    },
    cwd: work,
  });
  await host.setTimeouts({ script: 180_000 });
  let files = 0;
  let stderr = '';
  return {
    host,
    async tavu(...args) {
      try {
        const out = await run(process.execPath, [TAVU, ...args, '--rpc', chain.url], {
          cwd: work,
        });
        stderr = out.stderr;
        return out.stdout.trim();
      } catch (error) {
        throw new Error(`tavu ${args[0]} failed: ${error.stderr || error.message}`);
      }
    },
    lastErr: () => stderr,
    actionFile(action) {
      const path = join(work, `action-${(files += 1)}.json`);
      writeFileSync(path, toJson(action));
      return path;
    },
    close: () => host.close(),
  };
}
