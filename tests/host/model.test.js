// A model of the chain run against the real program: fast-check draws sequences of what can
// happen to the signer (signings, a save that fails, lock and unlock, a crash that drops the
// page and loads it again from disk, a restore from the words, a new account, a rotation, requests
// whose next key jumps ahead or that name an older tree, a damaged current vault file), and what
// brings an older vault back (a snapshot of the data folder put back, the backup file copied over
// the current one, the rollback witness deleted or one octet of it changed, a snapshot of the
// vault put back together with its witness, a copy of the folder run by a second program under
// another data folder at the same time, with the same state folder or another one, both unlocked
// before either signs, and a restore from the words on a second computer, other data and state
// folders, whose requests carry only what the chain has seen), runs each through the page's own
// modules in the real program, and keeps every signature ever released.
// Over a signature the chain has not seen, the user either has it shown again or says it is lost.
// Invariant: no (account, generation, leaf) is released with two digests (a signature shown again
// is the same octets), and no released leaf is below what the chain had seen of that tree. Every
// run has the rollback witness: the user never confirms a key lost while none exists.
//
// The programs run on a software TPM (swtpm) started here, whose counter catches the copies that
// carry a witness of their own (a witness put back with its vault, a copy under another state
// folder). QUORVEL_MODEL_TPM=off runs them without one: the model is then expected to find a key
// released twice by one of those copies.
//
// QUORVEL_MODEL_STEPS sets the number of steps (300 by default; scripts/test-slow runs 10,000);
// QUORVEL_MODEL_SEED replays a run from the seed it printed.

import assert from 'node:assert/strict';
import {
  cpSync,
  existsSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import fc from 'fast-check';
import { nodeOpen } from '../../ui/test/support/node-vault.js';
import { pageModule } from '../../ui/test/page-dir.js';
import { NO_TPM, describeHost, startHost, tempDir } from './harness.js';
import * as steps from './signer-steps.js';
import { startSwtpm } from './swtpm.js';

const TARGET = Number(process.env.QUORVEL_MODEL_STEPS ?? 300);
// The keys a restore passes over in each tree.
const { PASS_OVER_KEYS } = await pageModule('js/ledger.js');
const SEED = Number(process.env.QUORVEL_MODEL_SEED ?? Math.floor(Math.random() * 2 ** 31));
const SEED_HEX = '5eed'.repeat(16);
const PASSWORD = 'model password 0123';
const DEADLINE = Math.floor(Date.now() / 1000) + 24 * 3600;
const MAX_ACCOUNTS = 3;
const MAX_TREES = 4;
const MAX_SNAPSHOTS = 3;
const FAILED_SAVE = 'could not save the vault: No space left on device (os error 28)';
// What a signing may answer instead of a signature, without fault: another copy signed in the
// tree meanwhile (the vault now knows it, or the TPM counted burns this copy did not make), as
// many keys are out that the chain has not seen as an older copy passes over, or the tree has no
// key left for the action.
const ANSWERS = new Set([
  'OTHER_COPY',
  'TPM_MOVED',
  'LOST_LIMIT',
  'KEYS_RESERVED',
  'TREE_EXHAUSTED',
  'CHAIN_USED_UP',
]);
const NOT_AGAIN = /^The signature of key #\d+ cannot be made again here/;
const STATE_HOME = join(tempDir(), 'state');
const WITNESS_FOLDER = join(STATE_HOME, 'app.quorvel.signer');
const WITNESS_NAME = /^witness-[0-9a-f]{32}$/;
const tpm = process.env.QUORVEL_MODEL_TPM === 'off' ? null : await startSwtpm();
const TPM = tpm?.tcti ?? NO_TPM;

const keys = new Map();
let stepsRun = 0;
let violations = 0;
let rollbackSteps = 0;
let reuses = 0;
const answered = new Map();

/** The chain and what left the computer, as the model sees them. */
class World {
  constructor(dataDir) {
    this.dataDir = dataDir;
    // Per account index: the tree in force, the next leaf the chain reports per tree, the nonce.
    this.chain = new Map();
    // "account/generation/leaf" -> { digest, file } of the signature released for it.
    this.released = new Map();
    // Released signatures the chain has not seen (yet).
    this.pending = [];
    this.view = { unlocked: false, accounts: [] };
    this.serial = 0;
    // Copies of the data folder's vault files, to be put back: { [name]: octets or null }.
    this.snapshots = [];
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

  /**
   * Records a released signature, checking the invariant; `seen` is the chain's next leaf. A
   * signature shown again must be the very octets released before for that key.
   */
  release({ account, generation, leaf, digest, file }, seen) {
    const key = `${account}/${generation}/${leaf}`;
    const before = this.released.get(key);
    const problems = [];
    if (before && before.digest !== digest) {
      reuses += 1;
      problems.push(`leaf ${key} released with two digests`);
    } else if (before && before.file !== file) {
      problems.push(`leaf ${key} shown again with other octets`);
    }
    if (!before && leaf < seen) {
      problems.push(`leaf ${key} released below the chain's next leaf ${seen}`);
    }
    if (problems.length) {
      violations += 1;
      // fast-check reports the steps that led here, not this message: it is printed as well.
      console.log(`model_violation: ${problems.join('; ')}`);
      assert.fail(problems.join('; '));
    }
    this.released.set(key, { digest, file });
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
const VAULT_FILES = ['vault.tavu', 'vault.tavu.bak'];

/** The path of the seed's rollback witness in the model's state folder, or null while none. */
function witnessPath() {
  if (!existsSync(WITNESS_FOLDER)) return null;
  const [name] = readdirSync(WITNESS_FOLDER).filter((n) => WITNESS_NAME.test(n));
  return name ? join(WITNESS_FOLDER, name) : null;
}

/** Puts a snapshot's vault files back in the data folder; with `witness`, its witness too. */
function putBackFiles(w, snapshot, { witness = false } = {}) {
  for (const [name, octets] of Object.entries(snapshot.files)) {
    if (octets) writeFileSync(vaultFile(w, name), octets);
    else rmSync(vaultFile(w, name), { force: true });
  }
  if (!witness) return;
  const path = witnessPath();
  if (path) rmSync(path);
  if (snapshot.witness) {
    mkdirSync(WITNESS_FOLDER, { recursive: true });
    writeFileSync(snapshot.witness.path, snapshot.witness.octets);
  }
}

/**
 * A second program on a copy of the data folder (`copyDir`) and the state folder `stateHome`,
 * unlocked; closed and its folders removed once `body(copy)` is done.
 */
async function withCopy(copyDir, stateHome, body) {
  const copy = await startHost({
    env: { QUORVEL_DATA_DIR: copyDir, XDG_STATE_HOME: stateHome, QUORVEL_TPM: TPM },
  });
  try {
    await copy.setTimeouts({ script: 600_000 });
    return await body(copy);
  } finally {
    await copy.close();
    rmSync(copyDir, { recursive: true, force: true });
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

const count = (answer) => answered.set(answer, (answered.get(answer) ?? 0) + 1);

/**
 * Signs a request for the account's tree `generation` as a user would, in `host` (the model's
 * program unless `main` is false): over a signature the chain has not seen, shows that one again
 * when `again` and the vault keeps it, or else says it is lost and signs anew. Records what is
 * released; a refusal in ANSWERS releases nothing and is counted.
 */
async function userSigns(w, host, index, generation, options) {
  const { deliver, again = false, action, rotateTo, nextLeaf, main = true, failSave } = options;
  const next = nextLeaf ?? w.chainOf(index).next.get(generation) ?? 0;
  const json = JSON.stringify(w.request(index, generation, next, action));
  const follow = (result) => {
    if (main) w.view = result.view;
    return result;
  };
  const planned = follow(await steps.plan(host, json));
  if (planned.failed !== undefined) {
    if (ANSWERS.has(planned.failed)) return count(planned.failed);
    assert.fail(`planning: ${planned.message}`);
  }
  const flight = planned.done.inFlight;
  const shown = Boolean(flight && again && flight.kept && !failSave);
  const result = follow(
    shown
      ? await steps.showAgain(host, index, flight.generation)
      : await steps.sign(host, json, { lost: Boolean(flight), failSave }),
  );
  if (result.failed !== undefined) {
    if (ANSWERS.has(result.failed)) return count(result.failed);
    if (failSave && result.message === FAILED_SAVE) return count('failed save');
    if (shown && NOT_AGAIN.test(result.message)) return count('not made again');
    assert.fail(`${shown ? 'showing again' : 'signing'}: ${result.message}`);
  }
  assert.ok(!failSave, 'nothing is released when the save fails');
  const released = result.done;
  count(shown ? 'shown again' : flight ? 'signed over a lost one' : 'signed');
  assert.equal(released.account, index);
  if (!shown) assert.equal(released.generation, generation);
  w.release(released, w.chainOf(index).next.get(released.generation) ?? 0);
  if (deliver) w.deliver(released, shown ? undefined : rotateTo);
  else w.pending.push(released);
}

// The data folder as a program restarted on it finds it: the page loaded again and unlocked.
async function reopen(w, host, what) {
  w.took(await steps.reload(host), `loading again after ${what}`);
  const opened = w.took(await steps.unlock(host, PASSWORD), `unlocking after ${what}`);
  return opened;
}

const unlocked = (w) => w.view.unlocked;
const command = (name, check, run) => ({ check, run, toString: () => name });

// What can happen, with how often: mostly signings, now and then everything else.
const COMMANDS = [
  {
    weight: 20,
    arbitrary: fc
      .record({ account: fc.nat(MAX_ACCOUNTS - 1), deliver: fc.boolean(), again: fc.boolean() })
      .map(({ account, deliver, again }) =>
        command(
          `sign(${account}, ${deliver ? 'delivered' : 'kept'}${again ? ', again' : ''})`,
          (w) => unlocked(w) && Boolean(w.account(account)),
          async (w, host) => {
            const gen = await treeInForce(w, host, account);
            await userSigns(w, host, account, gen, { deliver, again });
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
          await userSigns(w, host, account, gen, { deliver: false, failSave: FAILED_SAVE });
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
          assert.equal(opened.asked, undefined, 'the current file opens');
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
          const opened = await reopen(w, host, 'the crash');
          assert.equal(opened.asked, undefined, 'the current file opens');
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
          // The user restores over the vault from the words, with every account the seed had.
          const count = Math.max(1, w.view.accounts.length);
          w.took(await steps.restore(host, SEED_HEX, PASSWORD, count), 'restoring');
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
            await userSigns(w, host, account, gen, { deliver, action, rotateTo: to.generation });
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
            await userSigns(w, host, account, gen, { deliver: false });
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
          await userSigns(w, host, account, gen, { deliver: false });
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
          const opened = await reopen(w, host, 'the damage');
          assert.equal(opened.asked, true, 'the backup is opened');
        },
      ),
    ),
  },
  {
    weight: 3,
    arbitrary: fc.constant(
      command(
        'snapshot',
        (w) => opensWithNode(vaultFile(w)),
        async (w) => {
          // A backup tool copies the data folder, and the state folder with it.
          const files = {};
          for (const name of VAULT_FILES) {
            files[name] = existsSync(vaultFile(w, name)) ? readFileSync(vaultFile(w, name)) : null;
          }
          const path = witnessPath();
          const snapshot = { files, witness: path && { path, octets: readFileSync(path) } };
          w.snapshots = [...w.snapshots, snapshot].slice(-MAX_SNAPSHOTS);
        },
      ),
    ),
  },
  {
    weight: 2,
    arbitrary: fc.nat(MAX_SNAPSHOTS - 1).map((pick) =>
      command(
        `putBack(${pick})`,
        (w) => w.snapshots.length > 0,
        async (w, host) => {
          rollbackSteps += 1;
          // The whole folder comes back as it was, and the program starts again on it.
          putBackFiles(w, w.snapshots[pick % w.snapshots.length]);
          await reopen(w, host, 'a snapshot put back');
        },
      ),
    ),
  },
  {
    weight: 2,
    arbitrary: fc.constant(
      command(
        'backupOverCurrent',
        (w) => opensWithNode(vaultFile(w, 'vault.tavu.bak')),
        async (w, host) => {
          rollbackSteps += 1;
          cpSync(vaultFile(w, 'vault.tavu.bak'), vaultFile(w));
          await reopen(w, host, 'the backup copied over the vault');
        },
      ),
    ),
  },
  {
    weight: 2,
    arbitrary: fc
      .record({
        account: fc.nat(MAX_ACCOUNTS - 1),
        order: fc.array(fc.boolean(), { minLength: 2, maxLength: 4 }),
        ownState: fc.boolean(),
      })
      .map(({ account, order, ownState }) =>
        command(
          `copyRunning(${account}, ${order.map((t) => (t ? 'copy' : 'this')).join(' ')}${ownState ? ', own state folder' : ''})`,
          (w) =>
            unlocked(w) &&
            Boolean(w.account(account)?.trees[w.chainOf(account).gen]) &&
            opensWithNode(vaultFile(w)),
          async (w, host) => {
            rollbackSteps += 1;
            // A copy of the folder, run by a second program under another data folder, with the
            // same user's state folder or a state folder of its own (another user's, or the copy
            // run with another XDG_STATE_HOME); both are unlocked before either signs, and both
            // sign with what the chain reports now.
            const copyDir = join(tempDir(), 'data');
            cpSync(w.dataDir, copyDir, { recursive: true });
            const stateHome = ownState ? join(tempDir(), 'state') : STATE_HOME;
            await withCopy(copyDir, stateHome, async (copy) => {
              const opened = await steps.unlock(copy, PASSWORD);
              assert.equal(opened.failed, undefined, opened.message);
              const gen = w.chainOf(account).gen;
              for (const inCopy of order) {
                await userSigns(w, inCopy ? copy : host, account, gen, {
                  deliver: false,
                  main: !inCopy,
                });
              }
            });
            if (ownState) rmSync(stateHome, { recursive: true, force: true });
          },
        ),
      ),
  },
  {
    weight: 1,
    arbitrary: fc.constant(
      command(
        'witnessDeleted',
        () => witnessPath() !== null,
        async (w, host) => {
          rollbackSteps += 1;
          rmSync(witnessPath());
          await reopen(w, host, 'the witness deleted');
        },
      ),
    ),
  },
  {
    weight: 1,
    arbitrary: fc.nat(1000).map((at) =>
      command(
        `witnessDamaged(${at})`,
        () => witnessPath() !== null,
        async (w, host) => {
          rollbackSteps += 1;
          // One octet changed anywhere: the magic, the format, the id, the counts or the tag.
          const path = witnessPath();
          const octets = readFileSync(path);
          octets[at % octets.length] ^= 1 << (at % 8);
          writeFileSync(path, octets);
          await reopen(w, host, 'the witness damaged');
        },
      ),
    ),
  },
  {
    weight: 1,
    arbitrary: fc.nat(MAX_SNAPSHOTS - 1).map((pick) =>
      command(
        `putBackWithWitness(${pick})`,
        (w) => w.snapshots.length > 0,
        async (w, host) => {
          rollbackSteps += 1;
          // A backup of the home folder put back: the vault and its witness from the same moment.
          putBackFiles(w, w.snapshots[pick % w.snapshots.length], { witness: true });
          await reopen(w, host, 'a snapshot put back with its witness');
        },
      ),
    ),
  },
  {
    weight: 1,
    arbitrary: fc
      .record({
        signs: fc.array(fc.nat(MAX_ACCOUNTS - 1), { maxLength: 3 }),
      })
      .map(({ signs }) =>
        command(
          `restoreElsewhere(${signs.join(', ')})`,
          (w) => unlocked(w),
          async (w) => {
            rollbackSteps += 1;
            // A restore passes over PASS_OVER_KEYS keys from the chain's next one. A signature
            // this computer made beyond them (after passing over keys itself) is past that bound,
            // as the README says: the user relays it before restoring elsewhere.
            w.pending = w.pending.filter((p) => {
              const next = w.chainOf(p.account).next.get(p.generation) ?? 0;
              if (p.leaf < next + PASS_OVER_KEYS) return true;
              w.deliver(p);
              return false;
            });
            // A second computer, with data and state folders of its own and no TPM, restores the
            // seed from the words with every account while this one may hold signatures the chain
            // has not seen, and signs what the chain asks there; its requests carry only what the
            // chain has seen. What it signs reaches the chain before this computer goes on: two
            // computers that both hold signatures the chain has not seen are beyond what a
            // pass-over covers, as the README says.
            const where = tempDir();
            const elsewhere = await startHost({
              env: {
                QUORVEL_DATA_DIR: join(where, 'data'),
                XDG_STATE_HOME: join(where, 'state'),
                QUORVEL_TPM: NO_TPM,
              },
            });
            try {
              await elsewhere.setTimeouts({ script: 600_000 });
              const count = w.view.accounts.length;
              const restored = await steps.restore(elsewhere, SEED_HEX, PASSWORD, count);
              assert.equal(restored.failed, undefined, restored.message);
              for (const account of signs) {
                // Only the first trees are rebuilt there: a rotated account signs here only.
                if (!w.account(account) || w.chainOf(account).gen !== 0) continue;
                await userSigns(w, elsewhere, account, 0, { deliver: true, main: false });
              }
            } finally {
              await elsewhere.close();
              rmSync(where, { recursive: true, force: true });
            }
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

after(() => tpm?.stop());

describeHost(
  'the signer against a model of the chain, in the real program',
  { XDG_STATE_HOME: STATE_HOME, QUORVEL_TPM: TPM },
  (host) => {
    test(`${TARGET} steps: no key released twice, none below the chain, older vaults included`, async (t) => {
      const dataDir = (await host.run(async () => (await import('./js/platform.js')).flags()))
        .data_dir;
      await host.setTimeouts({ script: 600_000 });
      t.diagnostic(`model seed ${SEED} (QUORVEL_MODEL_SEED=${SEED} replays it)`);
      const fresh = async () => {
        const w = new World(dataDir);
        // A new round is a new chain on a new computer: no witness of the seed yet.
        rmSync(WITNESS_FOLDER, { recursive: true, force: true });
        await tpm?.clear();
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
            // fast-check names the steps; what failed in the last of them is the cause.
            const cause = e.cause ? `\n${e.cause.message ?? e.cause}` : '';
            e.message = `QUORVEL_MODEL_SEED=${seed} replays this${cause}\n${e.message}`;
            throw e;
          }
        }
      } finally {
        for (const [name, { n, ms }] of timing)
          t.diagnostic(`${name}: ${n} x ${Math.round(ms / n)} ms`);
        for (const [answer, n] of answered) t.diagnostic(`${answer}: ${n}`);
        console.log(`model_steps: ${stepsRun} steps`);
        console.log(`model_violations: ${violations} count`);
        console.log(`model_rollback_steps: ${rollbackSteps} steps`);
        console.log(`rollback_reuses: ${reuses} keys`);
      }
    });
  },
);
