// A model of the chain run against the real program: fast-check draws sequences of what can
// happen to the signer (signings, a save that fails, lock and unlock, a crash that drops the
// page and loads it again from disk, a restore from the words with a used-before count, a new
// account, a rotation, requests whose next key jumps ahead or that name an older tree, a damaged
// current vault file), runs each through the page's own modules in the real program, and keeps
// every signature ever released. Invariant: no (account, generation, leaf) is released with two
// digests, and no released leaf is below what the chain had seen of that tree.
//
// QUORVEL_MODEL_STEPS sets the number of steps (300 by default; scripts/test-slow runs 10,000);
// QUORVEL_MODEL_SEED replays a run from the seed it printed.

import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import fc from 'fast-check';
import { nodeOpen } from '../../ui/test/support/node-vault.js';
import { describeHost } from './harness.js';
import * as steps from './signer-steps.js';

const TARGET = Number(process.env.QUORVEL_MODEL_STEPS ?? 300);
const SEED = Number(process.env.QUORVEL_MODEL_SEED ?? Math.floor(Math.random() * 2 ** 31));
const SEED_HEX = '5eed'.repeat(16);
const PASSWORD = 'model password 0123';
const DEADLINE = Math.floor(Date.now() / 1000) + 24 * 3600;
const MAX_ACCOUNTS = 3;
const MAX_TREES = 4;
const FAILED_SAVE = 'could not save the vault: No space left on device (os error 28)';

const keys = new Map();
let stepsRun = 0;
let violations = 0;

/** The chain and what left the computer, as the model sees them. */
class World {
  constructor(dataDir) {
    this.dataDir = dataDir;
    // Per account index: the tree in force, the next leaf the chain reports per tree, the nonce.
    this.chain = new Map();
    // "account/generation/leaf" -> the digest released for it.
    this.released = new Map();
    // Released signatures the chain has not seen (yet).
    this.pending = [];
    this.view = { unlocked: false, accounts: [] };
    this.serial = 0;
  }

  chainOf(index) {
    if (!this.chain.has(index)) this.chain.set(index, { gen: 0, next: new Map(), nonce: 0 });
    return this.chain.get(index);
  }

  account(index) {
    return this.view.accounts.find((a) => a.index === index);
  }

  request(index, generation, nextLeaf, action) {
    this.serial += 1;
    return {
      v: 1,
      chainId: 4663,
      account: '0x' + String(index + 1).padStart(40, '0'),
      root: this.account(index).trees[generation].root,
      nonce: this.chainOf(index).nonce,
      nextLeaf,
      deadline: DEADLINE,
      action: action ?? {
        kind: 'execute',
        target: '0x' + 'be'.repeat(20),
        value: { $big: String(this.serial) },
        data: '0x',
        gasLimit: { $big: '50000' },
      },
    };
  }

  /** Records a released signature, checking the invariant; `seen` is the chain's next leaf. */
  release({ account, generation, leaf, digest }, seen) {
    const key = `${account}/${generation}/${leaf}`;
    const problems = [];
    if (this.released.has(key) && this.released.get(key) !== digest) {
      problems.push(`leaf ${key} released with two digests`);
    }
    if (leaf < seen) problems.push(`leaf ${key} released below the chain's next leaf ${seen}`);
    if (problems.length) {
      violations += 1;
      assert.fail(problems.join('; '));
    }
    this.released.set(key, digest);
  }

  /** The chain sees a released signature: its tree moves past the leaf, the nonce moves on. */
  deliver({ account, generation, leaf }, rotateTo) {
    const c = this.chainOf(account);
    c.next.set(generation, Math.max(c.next.get(generation) ?? 0, leaf + 1));
    c.nonce += 1;
    if (rotateTo !== undefined && rotateTo > c.gen) c.gen = rotateTo;
  }

  /** A step's answer: the view follows the real session; a failure is a failure of the run. */
  took(result, what) {
    this.view = result.view;
    if (result.failed !== undefined) assert.fail(`${what}: ${result.message}`);
    return result.done;
  }
}

const vaultFile = (w, name = 'vault.tavu') => join(w.dataDir, name);
function opensWithNode(path) {
  try {
    nodeOpen(readFileSync(path), PASSWORD, keys);
    return true;
  } catch {
    return false;
  }
}

// The trees a request for the chain's tree needs: a restored vault builds the newer ones again,
// as the refusal screen offers to.
async function treeInForce(w, host, index) {
  const gen = w.chainOf(index).gen;
  while (!w.account(index).trees[gen]) {
    w.took(await steps.prepareRotation(host, index), 'rebuilding a newer tree');
  }
  return gen;
}

async function signAndRecord(w, host, index, generation, nextLeaf, { deliver, action, rotateTo }) {
  const request = w.request(index, generation, nextLeaf, action);
  const seen = w.chainOf(index).next.get(generation) ?? 0;
  const released = w.took(await steps.sign(host, JSON.stringify(request)), 'signing');
  assert.equal(released.account, index);
  assert.equal(released.generation, generation);
  w.release(released, seen);
  if (deliver) w.deliver(released, rotateTo);
  else w.pending.push(released);
}

const unlocked = (w) => w.view.unlocked;
const command = (name, check, run) => ({ check, run, toString: () => name });

// What can happen, with how often: mostly signings, now and then everything else.
const COMMANDS = [
  {
    weight: 20,
    arbitrary: fc
      .record({ account: fc.nat(MAX_ACCOUNTS - 1), deliver: fc.boolean() })
      .map(({ account, deliver }) =>
        command(
          `sign(${account}, ${deliver ? 'delivered' : 'kept'})`,
          (w) => unlocked(w) && Boolean(w.account(account)),
          async (w, host) => {
            const gen = await treeInForce(w, host, account);
            const next = w.chainOf(account).next.get(gen) ?? 0;
            await signAndRecord(w, host, account, gen, next, { deliver });
          },
        ),
      ),
  },
  {
    weight: 2,
    arbitrary: fc.nat(MAX_ACCOUNTS - 1).map((account) =>
      command(
        `signWithFailingSave(${account})`,
        (w) => unlocked(w) && Boolean(w.account(account)),
        async (w, host) => {
          const gen = await treeInForce(w, host, account);
          const request = w.request(account, gen, w.chainOf(account).next.get(gen) ?? 0);
          const result = await steps.sign(host, JSON.stringify(request), FAILED_SAVE);
          w.view = result.view;
          assert.equal(result.message, FAILED_SAVE, 'the save failure reaches the caller');
        },
      ),
    ),
  },
  {
    weight: 2,
    arbitrary: fc.constant(
      command('lock', unlocked, async (w, host) => w.took(await steps.lock(host), 'locking')),
    ),
  },
  {
    weight: 6,
    arbitrary: fc.constant(
      command(
        'unlock',
        (w) => !unlocked(w) && w.view.hasVault,
        async (w, host) => {
          const opened = w.took(await steps.unlock(host, PASSWORD), 'unlocking');
          assert.deepEqual(opened, {}, 'the current file opens');
        },
      ),
    ),
  },
  {
    weight: 1,
    arbitrary: fc.constant(
      command(
        'crash',
        () => true,
        async (w, host) => {
          w.took(await steps.reload(host), 'loading again');
          const opened = w.took(await steps.unlock(host, PASSWORD), 'unlocking after the crash');
          assert.deepEqual(opened, {}, 'the current file opens');
        },
      ),
    ),
  },
  {
    weight: 1,
    arbitrary: fc.constant(
      command(
        'restore',
        () => true,
        async (w, host) => {
          // The user restores once what was released has reached the chain, and counts the keys
          // the first account's first tree has used.
          for (const p of w.pending) w.deliver(p);
          w.pending = [];
          const usedBefore = w.chainOf(0).next.get(0) ?? 0;
          w.took(await steps.create(host, SEED_HEX, PASSWORD, usedBefore), 'restoring');
        },
      ),
    ),
  },
  {
    weight: 2,
    arbitrary: fc.constant(
      command(
        'addAccount',
        (w) => unlocked(w) && w.view.accounts.length < MAX_ACCOUNTS,
        async (w, host) => w.took(await steps.addAccount(host), 'adding an account'),
      ),
    ),
  },
  {
    weight: 2,
    arbitrary: fc
      .record({ account: fc.nat(MAX_ACCOUNTS - 1), deliver: fc.boolean() })
      .map(({ account, deliver }) =>
        command(
          `rotate(${account}, ${deliver ? 'delivered' : 'kept'})`,
          (w) =>
            unlocked(w) &&
            Boolean(w.account(account)) &&
            Object.keys(w.account(account).trees).length < MAX_TREES,
          async (w, host) => {
            const gen = await treeInForce(w, host, account);
            const to = w.took(await steps.prepareRotation(host, account), 'preparing a rotation');
            const action = { kind: 'rotate', newRoot: to.root, newPubSeed: to.pubSeed };
            const next = w.chainOf(account).next.get(gen) ?? 0;
            await signAndRecord(w, host, account, gen, next, {
              deliver,
              action,
              rotateTo: to.generation,
            });
          },
        ),
      ),
  },
  {
    weight: 4,
    arbitrary: fc
      .record({ account: fc.nat(MAX_ACCOUNTS - 1), jump: fc.integer({ min: 1, max: 6 }) })
      .map(({ account, jump }) =>
        command(
          `jumpAhead(${account}, +${jump})`,
          (w) => unlocked(w) && Boolean(w.account(account)),
          async (w, host) => {
            // Keys of this tree were used elsewhere: the chain's next leaf moved on by itself.
            const gen = await treeInForce(w, host, account);
            const c = w.chainOf(account);
            c.next.set(gen, (c.next.get(gen) ?? 0) + jump);
            await signAndRecord(w, host, account, gen, c.next.get(gen), { deliver: false });
          },
        ),
      ),
  },
  {
    weight: 3,
    arbitrary: fc.nat(MAX_ACCOUNTS - 1).map((account) =>
      command(
        `olderTree(${account})`,
        (w) =>
          unlocked(w) &&
          Boolean(w.account(account)) &&
          w.chainOf(account).gen > 0 &&
          Boolean(w.account(account).trees[w.chainOf(account).gen - 1]),
        async (w, host) => {
          const gen = w.chainOf(account).gen - 1;
          const next = w.chainOf(account).next.get(gen) ?? 0;
          await signAndRecord(w, host, account, gen, next, { deliver: false });
        },
      ),
    ),
  },
  {
    weight: 2,
    arbitrary: fc.nat(1000).map((at) =>
      command(
        `damage(${at})`,
        (w) => opensWithNode(vaultFile(w)) && opensWithNode(vaultFile(w, 'vault.tavu.bak')),
        async (w, host) => {
          // One flipped octet in the ciphertext: the header still passes, the password no longer
          // opens the file; the page is loaded again on it, and the password opens the backup.
          const blob = readFileSync(vaultFile(w));
          const i = 40 + (at % (blob.length - 40));
          blob[i] ^= 0x01;
          writeFileSync(vaultFile(w), blob);
          w.took(await steps.reload(host), 'loading the damaged file');
          const opened = w.took(await steps.unlock(host, PASSWORD), 'unlocking the damaged file');
          assert.equal(opened.asked, true, 'the backup is opened');
        },
      ),
    ),
  },
];
const counted = COMMANDS.map(({ weight, arbitrary }) => ({
  weight,
  arbitrary: arbitrary.map((c) => ({
    check: c.check,
    async run(w, host) {
      stepsRun += 1;
      const started = Date.now();
      await c.run(w, host);
      const name = c.toString().replace(/\(.*/, '');
      const t = timing.get(name) ?? { n: 0, ms: 0 };
      timing.set(name, { n: t.n + 1, ms: t.ms + Date.now() - started });
    },
    toString: c.toString,
  })),
}));
const timing = new Map();

describeHost('the signer against a model of the chain, in the real program', {}, (host) => {
  test(`${TARGET} steps: no key released twice, none below the chain`, async (t) => {
    const dataDir = (await host.run(async () => (await import('./js/platform.js')).flags()))
      .data_dir;
    await host.setTimeouts({ script: 600_000 });
    t.diagnostic(`model seed ${SEED} (QUORVEL_MODEL_SEED=${SEED} replays it)`);
    const fresh = async () => {
      const w = new World(dataDir);
      await host.run(async () => (await import('./js/state.js')).wipe());
      w.took(await steps.create(host, SEED_HEX, PASSWORD), 'creating the vault');
      return { model: w, real: host };
    };
    const property = fc.asyncProperty(
      fc.commands([fc.oneof(...counted)], { maxCommands: 60, size: 'max' }),
      (commands) => fc.asyncModelRun(fresh, commands),
    );
    // Rounds until the steps are run; a failure names its round's seed, which replays it.
    try {
      for (let round = 0; stepsRun < TARGET; round += 1) {
        const seed = SEED + round;
        try {
          await fc.assert(property, { seed, numRuns: 1, endOnFailure: true });
        } catch (e) {
          e.message = `QUORVEL_MODEL_SEED=${seed} replays this\n${e.message}`;
          throw e;
        }
      }
    } finally {
      for (const [name, { n, ms }] of timing)
        t.diagnostic(`${name}: ${n} x ${Math.round(ms / n)} ms`);
      console.log(`model_steps: ${stepsRun} steps`);
      console.log(`model_violations: ${violations} count`);
    }
  });
});
