// Tests of the session: the document a new vault holds, changes that exist only once on disk, the
// queue that keeps two changes from dropping one another, accounts and rotations, networks and
// addresses (against ethers' CREATE2), lock, wipe, and the idle lock on a fake clock.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageModule } from './page-dir.js';
import { getCreate2Address, keccak256, concat as ethConcat } from 'ethers';
import { rejection } from './support/rejection.js';
import { fakePlatform } from './support/fake-platform.js';

const state = await pageModule('js/state.js');
const { PASS_OVER_KEYS } = await pageModule('js/ledger.js');
const { session } = state;

const SEED = Uint8Array.from({ length: 32 }, (_, i) => 200 - i);
const PW = 'another long password';
const FORK = {
  factory: '0x57eac0d8082989e22e75ccb8be8df6246d9ff97f',
  implementation: '0xd513701422C127e8B6762C77FE9268156e1F7b71',
};

// A clock whose timers run only when a test says so.
const timers = new Map();
let nextTimer = 1;
const clock = {
  now: () => 1750000000000,
  setTimeout: (fn, ms) => {
    timers.set(nextTimer, { fn, ms });
    return nextTimer++;
  },
  clearTimeout: (id) => timers.delete(id),
};
const fireAll = () => {
  const due = [...timers.values()];
  timers.clear();
  for (const t of due) t.fn();
};
const events = new EventTarget();
const platform = fakePlatform();
state.configure({ platform, clock, events });

test('before a vault exists', async () => {
  assert.deepEqual(session.flags, {
    demo: false,
    demo_seed: null,
    version: '0.1.0',
    platform: '',
    data_dir: '',
  });
  await state.init();
  assert.equal(session.flags.platform, 'test');
  assert.equal(session.hasVault, false);
  assert.equal(session.unlocked, false);
  assert.equal(state.fingerprintOf(), '');
  assert.deepEqual(state.accounts(), []);
  assert.equal((await rejection(state.mutate((d) => d))).message, 'The vault is locked.');
  assert.equal((await rejection(state.unlock(PW))).message, 'This is not a Quorvel vault file.');
  assert.equal(platform.saves.length, 0);
});

test('a short password fails after the build and leaves no vault', async () => {
  const e = await rejection(state.createFromSeed(SEED, '123456789'));
  assert.equal(e.message, 'Use a password of at least 10 characters.');
  assert.equal(platform.builds.length, 1);
  assert.equal(platform.saves.length, 0);
  assert.equal(session.hasVault, false);
  assert.equal(session.unlocked, false);
});

test('a failed first save leaves the session without a vault', async () => {
  platform.failSave = 'could not save the vault: Permission denied (os error 13)';
  try {
    const e = await rejection(state.createFromSeed(SEED, PW));
    assert.equal(e, 'could not save the vault: Permission denied (os error 13)');
  } finally {
    platform.failSave = null;
  }
  assert.equal(session.hasVault, false);
  assert.equal(session.unlocked, false);
  assert.equal(session.vault, null);
});

test('the new vault document', async () => {
  let heard = 0;
  const stop = state.subscribe(() => (heard += 1));
  const progress = [];
  const engine = await state.createFromSeed(SEED, PW, (f) => progress.push(f));
  stop();
  assert.equal(engine, 'fake');
  assert.deepEqual(progress, [1]);
  assert.equal(heard, 1);
  assert.ok(session.unlocked && session.hasVault);
  assert.deepEqual(session.blob, platform.disk);
  const doc = session.vault;
  assert.deepEqual(Object.keys(doc), ['v', 'seedHex', 'createdAt', 'settings', 'accounts']);
  assert.equal(doc.v, 1);
  assert.equal(doc.seedHex, Buffer.from(SEED).toString('hex'));
  assert.equal(doc.createdAt, 1750000000000);
  assert.deepEqual(doc.settings, { network: 'robinhood', factory: '', implementation: '' });
  const [a] = doc.accounts;
  assert.deepEqual(Object.keys(a), ['index', 'name', 'generation', 'trees', 'ledger']);
  assert.equal(a.name, 'Account 1');
  assert.equal(a.generation, 0);
  assert.deepEqual(Object.keys(a.trees), ['0']);
  assert.equal(a.trees[0].packed.length, 87340);
  assert.deepEqual(a.ledger, {
    maxNonce: -1,
    gens: {},
    history: [],
  });
  // The seed is the session's own copy; the fingerprint is the library's, upper case.
  assert.notEqual(session.seed, SEED);
  assert.deepEqual(session.seed, SEED);
  assert.match(state.fingerprintOf(), /^[0-9A-F]{8}$/);
});

test('a failed save changes nothing and tells no one', async () => {
  const before = { vault: session.vault, blob: session.blob, disk: platform.disk };
  let heard = 0;
  const stop = state.subscribe(() => (heard += 1));
  platform.failSave = 'could not save the vault: Input/output error (os error 5)';
  try {
    const e = await rejection(state.saveSettings({ network: 'fork' }));
    assert.equal(e, 'could not save the vault: Input/output error (os error 5)');
  } finally {
    platform.failSave = null;
  }
  const thrown = await rejection(
    state.mutate(() => {
      throw new Error('transform failed');
    }),
  );
  assert.equal(thrown.message, 'transform failed');
  stop();
  assert.equal(heard, 0);
  assert.equal(session.vault, before.vault);
  assert.equal(session.blob, before.blob);
  assert.equal(platform.disk, before.disk);
});

test('changes in flight run one after another and none is dropped', async () => {
  const original = session.vault;
  const add = (key) => (doc) => ({ ...doc, settings: { ...doc.settings, [key]: 'x' } });
  await Promise.all([
    state.mutate(add('a')),
    state.mutate(add('b')),
    state.saveSettings({ c: 'x' }),
  ]);
  assert.deepEqual(session.vault.settings, {
    network: 'robinhood',
    factory: '',
    implementation: '',
    a: 'x',
    b: 'x',
    c: 'x',
  });
  assert.notEqual(session.vault, original, 'a new document, not an edit');
  assert.equal(original.settings.a, undefined);
  // A change that fails in the queue does not hold up the next one.
  const [bad, good] = await Promise.allSettled([
    state.mutate(() => {
      throw new Error('no');
    }),
    state.mutate(add('d')),
  ]);
  assert.equal(bad.status, 'rejected');
  assert.equal(good.status, 'fulfilled');
  assert.equal(session.vault.settings.d, 'x');
});

test('accounts: next index after the highest, rotations after the newest tree', async () => {
  await state.mutate((doc) => ({
    ...doc,
    accounts: [...doc.accounts, { ...doc.accounts[0], index: 3, name: 'Account 4' }],
  }));
  const added = await state.addAccount();
  assert.deepEqual(added, { index: 4, engine: 'fake' });
  const four = state.accountByIndex(4);
  assert.equal(four.name, 'Account 5');
  assert.deepEqual(four.ledger, { maxNonce: -1, gens: {}, history: [] });
  assert.deepEqual(platform.builds.at(-1), { account: 4, generation: 0 });
  assert.deepEqual(
    state.accounts().map((a) => a.index),
    [0, 3, 4],
  );

  await state.prepareRotation(4);
  const r = await state.prepareRotation(4);
  assert.equal(r.generation, 2);
  assert.deepEqual(Object.keys(state.accountByIndex(4).trees), ['0', '1', '2']);
  assert.equal(state.accountByIndex(4).generation, 0);
  assert.equal(state.accountByIndex(4).trees[2].root, r.root);
  const tree = state.treeFor(state.accountByIndex(4), 2);
  assert.equal(tree.root, r.root);
  assert.equal(tree.pubSeed, r.pubSeed);
  assert.deepEqual(tree.id, { account: 4, generation: 2 });
  assert.throws(() => state.treeFor(state.accountByIndex(4), 7), {
    message: 'No tree for generation 7.',
  });
  assert.equal(state.accountByIndex(9), undefined);
});

test('a restore from the words: every account in one save, every tree passing over keys, new trees too', async () => {
  const before = { disk: platform.disk, vault: session.vault };
  const builds = platform.builds.length;
  const saves = platform.saves.length;
  const told = [];
  const engine = await state.restoreFromSeed(SEED, PW, 3, (k, of, fraction) =>
    told.push([k, of, fraction]),
  );
  assert.equal(engine, 'fake');
  assert.deepEqual(
    platform.builds.slice(builds),
    [0, 1, 2].map((account) => ({ account, generation: 0 })),
  );
  assert.equal(platform.saves.length, saves + 1, 'one save for all of them');
  assert.deepEqual(told, [
    [0, 3, 1],
    [1, 3, 1],
    [2, 3, 1],
  ]);
  const skips = () => state.accounts().map((a) => [a.index, a.ledger.gens]);
  const marked = { skip: PASS_OVER_KEYS, skipWhy: 'restore', used: [], maxLeaf: -1, seenNext: 0 };
  assert.deepEqual(skips(), [
    [0, { 0: marked }],
    [1, { 0: marked }],
    [2, { 0: marked }],
  ]);
  // An account added and a rotation prepared later may have signed where the words came from.
  await state.addAccount();
  await state.prepareRotation(0);
  assert.deepEqual(state.accountByIndex(3).ledger.gens, { 0: marked });
  assert.deepEqual(state.accountByIndex(0).ledger.gens, { 0: marked, 1: marked });
  await assert.rejects(state.restoreFromSeed(SEED, PW, 0), {
    message: 'the number of accounts must be a whole number from 1 on',
  });
  // The tests after this one expect the vault as it was.
  platform.disk = before.disk;
  await state.init();
  await state.unlock(PW);
});

test('networks and addresses', async () => {
  assert.equal(state.activeNetwork().id, 'robinhood');
  assert.equal(state.addressOf(state.accountByIndex(0)), undefined);

  await state.saveSettings({ network: 'fork', factory: '0x' + '12'.repeat(20) });
  const fork = state.activeNetwork();
  assert.deepEqual(
    [fork.id, fork.factory, fork.implementation],
    ['fork', FORK.factory, FORK.implementation],
  );
  const account = state.accountByIndex(0);
  const { root, pubSeed } = account.trees[0];
  const initCode = ethConcat([
    '0x3d602d80600a3d3981f3363d3d373d3d3d363d73',
    FORK.implementation,
    '0x5af43d82803e903d91602b57fd5bf3',
  ]);
  const expected = getCreate2Address(
    FORK.factory,
    keccak256(ethConcat([root, pubSeed])),
    keccak256(initCode),
  );
  assert.equal(state.addressOf(account), expected);

  const custom = { factory: '0x' + '12'.repeat(20), implementation: '0x' + '34'.repeat(20) };
  await state.saveSettings(custom);
  assert.deepEqual(state.activeNetwork(), {
    id: 'custom',
    name: 'Custom addresses',
    chainId: 4663,
    test: true,
    // Custom addresses are on the chosen network: its blocks are the same.
    blockGasLimit: fork.blockGasLimit,
    ...custom,
  });
  await state.saveSettings({
    network: 'nowhere',
    factory: '0x1234',
    implementation: '0x' + '34'.repeat(20),
  });
  assert.equal(state.activeNetwork().id, 'custom');
  assert.equal(state.addressOf(account), undefined, 'a prediction that fails gives no address');
  await state.saveSettings({ network: 'robinhood', factory: '', implementation: '' });
});

test('lock, unlock and checkPassword', async () => {
  session.pendingAction = { action: { kind: 'cancel' } };
  const seed = session.seed;
  const blob = session.blob;
  state.lock();
  assert.deepEqual(seed, new Uint8Array(32), 'the seed is overwritten');
  assert.deepEqual(
    [session.unlocked, session.vault, session.seed, session.crypto, session.pendingAction],
    [false, null, null, null, null],
  );
  assert.equal(session.hasVault, true);
  assert.equal(session.blob, blob);
  assert.equal(state.fingerprintOf(), '');
  assert.deepEqual(state.accounts(), []);

  const wrong = await rejection(state.unlock('not the password'));
  assert.equal(wrong.message, 'Wrong password, or the vault file is damaged.');
  assert.equal(session.unlocked, false);
  assert.equal(await state.checkPassword(PW), true);
  assert.equal(await state.checkPassword(PW.toUpperCase()), false);
  await state.unlock(PW);
  assert.deepEqual(session.seed, SEED);
  assert.deepEqual(
    state.accounts().map((a) => a.index),
    [0, 3, 4],
  );
});

test('idle lock: ten minutes on a fake clock, reset by input and saves, never in demo runs', async () => {
  state.armIdleLock();
  state.armIdleLock(); // a second call adds nothing
  assert.equal(timers.size, 1);
  assert.equal([...timers.values()][0].ms, state.IDLE_LOCK_MS);
  assert.equal(state.IDLE_LOCK_MS, 600000);
  const first = [...timers.keys()][0];
  events.dispatchEvent(new Event('keydown'));
  assert.equal(timers.size, 1);
  assert.notEqual([...timers.keys()][0], first, 'input restarted the timer');
  const second = [...timers.keys()][0];
  await state.saveSettings({ network: 'robinhood' });
  assert.notEqual([...timers.keys()][0], second, 'a save restarted the timer');
  fireAll();
  assert.equal(session.unlocked, false);
  assert.equal(timers.size, 0, 'no timer while locked');
  events.dispatchEvent(new Event('pointerdown'));
  assert.equal(timers.size, 0);

  session.flags = { ...session.flags, demo: true };
  await state.unlock(PW);
  events.dispatchEvent(new Event('wheel'));
  assert.equal(timers.size, 0, 'demo runs never lock by themselves');
  session.flags = { ...session.flags, demo: false };
  events.dispatchEvent(new Event('wheel'));
  assert.equal(timers.size, 1);
  state.lock();
  assert.equal(timers.size, 0, 'lock clears the timer');
  await state.unlock(PW);
});

test('wipe', async () => {
  platform.failWipe = 'could not wipe the vault: Device busy';
  try {
    assert.equal(await rejection(state.wipe()), 'could not wipe the vault: Device busy');
  } finally {
    platform.failWipe = null;
  }
  assert.ok(session.unlocked && session.hasVault);
  const seed = session.seed;
  await state.wipe();
  assert.deepEqual(seed, new Uint8Array(32));
  assert.deepEqual(
    [session.hasVault, session.unlocked, session.blob, session.vault],
    [false, false, null, null],
  );
  assert.equal(platform.disk, null);
  await state.init();
  assert.equal(session.hasVault, false);
});

test('a demo run starts its new vault on the fork network, where the account has an address', async () => {
  session.flags = { ...session.flags, demo: true };
  try {
    await state.createFromSeed(SEED, PW);
  } finally {
    session.flags = { ...session.flags, demo: false };
  }
  assert.deepEqual(session.vault.settings, { network: 'fork', factory: '', implementation: '' });
  assert.equal(state.activeNetwork().id, 'fork');
  assert.match(state.addressOf(state.accounts()[0]), /^0x[0-9a-fA-F]{40}$/);
  await state.wipe();
});
