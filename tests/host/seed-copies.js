// The seed in the host's memory: a vault is made in the real program (its key tree built by the
// host), then the page locks; after each step an image of the host process is searched for the
// seed. The seed is made inside the page from a salt, so that it never passes through the test's
// own driver (whose messages the host process carries too).
import { keccak_256 } from '@noble/hashes/sha3.js';
import { randomBytes } from 'node:crypto';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, tempDir } from './harness.js';
import { gcoreImage, residentImage, secretCopies } from './host-memory.js';

// A salt whose seed the search can take as patterns: no zero octet, no line break.
function pickSalt() {
  for (;;) {
    const salt = randomBytes(32);
    const seed = Buffer.from(keccak_256(salt));
    if (!seed.includes(0x00) && !seed.includes(0x0a)) return { salt: salt.toString('hex'), seed };
  }
}

/**
 * Runs the scenario and returns the places holding the seed (see secretCopies), { afterBuild,
 * afterLock }. `whole`: take whole core files with gcore instead of images of the touched pages;
 * each is removed once searched.
 */
export async function seedCopiesInHost({ whole = false } = {}) {
  const { salt, seed } = pickSalt();
  const folder = tempDir('quorvel-memory-');
  const host = await startHost({ env: { QUORVEL_DATA_DIR: join(folder, 'data') } });
  const count = (name) => {
    const file = join(folder, name);
    try {
      if (whole) gcoreImage(host.pid, file);
      else residentImage(host.pid, file);
      return secretCopies(file, seed);
    } finally {
      rmSync(file, { force: true });
    }
  };
  try {
    await host.run(async (salt) => {
      const { keccak } = await import('./js/vendor/tavu-sdk.js');
      const state = await import('./js/state.js');
      const seed = keccak(Uint8Array.from(salt.match(/../g), (h) => parseInt(h, 16)));
      await state.createFromSeed(seed, 'the memory test password', () => {});
      seed.fill(0);
    }, salt);
    const afterBuild = count('after-build');
    await host.run(async () => (await import('./js/state.js')).lock());
    const afterLock = count('after-lock');
    return { afterBuild, afterLock };
  } finally {
    await host.close();
    rmSync(folder, { recursive: true, force: true });
  }
}
