// Steps of the signer run in the real program's page through WebKitWebDriver: the page's own
// session and signing modules (the very ones its screens call), on the host's real vault
// commands, with the web view's own WebCrypto. Every step answers with what it did (or the
// failure it met, as { failed: <refusal code or null>, message }) and the session's view of the
// vault afterwards, so that a test can follow the real state rather than guess it.

const PRELUDE = `
  const state = await import('./js/state.js');
  const signing = await import('./js/signing.js');
  const platform = await import('./js/platform.js');
  const sdk = await import('./js/vendor/tavu-sdk.js');
  const view = () => ({
    unlocked: state.session.unlocked,
    hasVault: state.session.hasVault,
    accounts: state.accounts().map((a) => ({
      index: a.index,
      generation: a.generation,
      trees: Object.fromEntries(
        Object.entries(a.trees).map(([g, t]) => [g, { root: t.root, pubSeed: t.pubSeed }]),
      ),
      used: Object.fromEntries(
        Object.entries(a.ledger?.gens ?? {}).map(([g, r]) => [g, r.used]),
      ),
    })),
  });
  const outcome = async (job) => {
    try {
      return { done: await job(), view: view() };
    } catch (e) {
      const message = typeof e === 'string' ? e : String(e?.message ?? e);
      return { failed: e?.code ?? null, message, view: view() };
    } finally {
      state.configure({ platform });
    }
  };
`;

// Runs `body` (the text of an async function body that returns `outcome(...)`) in the page.
const step = (host, body, ...args) =>
  host.run(new Function('...args', `return (async () => { ${PRELUDE} ${body} })();`), ...args);

/** Creates (or replaces) the vault from new words. */
export const create = (host, seedHex, password) =>
  step(
    host,
    `return outcome(async () => {
      const seed = sdk.fromHex(args[0]);
      return state.createFromSeed(seed, args[1]);
    });`,
    seedHex,
    password,
  );

/** Restores (or replaces) the vault from the words of a seed used before, with its accounts. */
export const restore = (host, seedHex, password, accountCount = 1) =>
  step(
    host,
    `return outcome(async () => {
      const seed = sdk.fromHex(args[0]);
      return state.restoreFromSeed(seed, args[1], args[2]);
    });`,
    seedHex,
    password,
    accountCount,
  );

/**
 * Opens the vault on disk; `done` is unlock's answer ({ backupTime, asked } from a backup,
 * { olderCopy } when the vault was behind the rollback witness).
 */
export const unlock = (host, password) =>
  step(host, 'return outcome(() => state.unlock(args[0]));', password);

/** Closes the vault. */
export const lock = (host) => step(host, 'return outcome(async () => state.lock());');

/** The session's view of the vault, without changing anything. */
export const look = (host) => step(host, 'return outcome(async () => null);');

// What a released result is, for a test to follow: whose key, which digest, and the Keccak-256 of
// the hand-out file's octets (the same for a signature shown again as for the first hand-out).
const RELEASED = `
  const released = (r) => {
    const ok = sdk.verifySigned(r.signed, r.plan.account.trees[r.plan.generation].pubSeed);
    if (!ok) throw new Error('a released result does not verify');
    return {
      account: r.plan.account.index,
      generation: r.plan.generation,
      leaf: r.signed.leaf,
      digest: r.digest,
      file: sdk.toHex(sdk.keccak(signing.signedFileBytes(r.signed))),
    };
  };
`;

/**
 * Signs a request given as JSON text (big integers as {"$big": ...}); `done` is { account,
 * generation, leaf, digest, file } of the released result. With `failSave`, the vault save fails
 * with that text instead of reaching the host; with `lost`, the user has said that the tree's
 * last signature, which the chain has not seen, is lost.
 */
export const sign = (host, requestJson, { failSave = null, lost = false } = {}) =>
  step(
    host,
    `${RELEASED}
    return outcome(async () => {
      if (args[1]) {
        state.configure({ platform: { ...platform, vaultSave: async () => { throw args[1]; } } });
      }
      return released(await signing.signNow(sdk.fromJson(args[0]), undefined, undefined, { replaceLost: args[2] }));
    });`,
    requestJson,
    failSave,
    lost,
  );

/** Shows the last signing of an account's tree again; `done` is as for `sign`. */
export const showAgain = (host, index, generation) =>
  step(
    host,
    `${RELEASED}
    return outcome(async () => released(await signing.showAgain(args[0], args[1])));`,
    index,
    generation,
  );

/**
 * What signing a request would do now: `done` is { leaf, inFlight } with `inFlight` null or
 * { leaf, generation, kept } (a signature the chain has not seen; `kept` when this vault holds
 * that signing and can show it again), or the refusal.
 */
export const plan = (host, requestJson) =>
  step(
    host,
    `return outcome(async () => {
      const p = signing.plan(sdk.fromJson(args[0]));
      const f = p.inFlight;
      return {
        leaf: p.leaf,
        inFlight: f ? { leaf: f.leaf, generation: f.generation, kept: Boolean(f.last) } : null,
      };
    });`,
    requestJson,
  );

/** Adds the next account; `done` is its index. */
export const addAccount = (host) =>
  step(host, 'return outcome(async () => (await state.addAccount()).index);');

/** Builds and stores the account's next tree; `done` is { generation, root, pubSeed }. */
export const prepareRotation = (host, index) =>
  step(
    host,
    `return outcome(async () => {
      const { generation, root, pubSeed } = await state.prepareRotation(args[0]);
      return { generation, root, pubSeed };
    });`,
    index,
  );

/**
 * Drops the page and loads it again from disk, as a crash of the page would: a marker left in
 * the old document must be gone from the new one. Answers with the new session's view.
 */
export async function reload(host) {
  await host.run(async () => {
    window.__beforeReload = true;
  });
  await host.navigate((await host.url()).split('#')[0]);
  await host.ready();
  const fresh = await host.run(async () => window.__beforeReload !== true);
  if (!fresh) throw new Error('the page was not loaded again');
  return look(host);
}
