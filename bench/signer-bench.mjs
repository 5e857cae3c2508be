// Benchmarks of the signer core in Chromium, against the built page's own modules:
//   node bench/signer-bench.mjs
// Prints unlock_ms (600,000 PBKDF2 iterations), vault_save_ms_{1,10,100}_trees (seal the whole
// document and hand it to the store), burn_ms (plan, burn on "disk", claim the key in the
// rollback witness, sign, verify, keep the signature) without a TPM and burn_tpm_ms with a TPM
// counter that answers at once (add tpm_increment_ms of bench/run for a real TPM's own time),
// witness_page_ms (the page's share of the witness in one burn, for a vault of 10 trees: read and
// check it, merge, write it anew) and restore_keys_passed_over, the keys a restore of three
// accounts passes over in all (each tree's first signing).
// The stores are in memory, so the figures hold the page's work and not the host's disk writes
// (the host's share of the witness is witness_save_ms of bench/vault_bench.cpp).
// Figures only: nothing here passes or fails.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openFakeOrigin } from '../tests/browser/harness.js';
import { printFigures } from './figures.js';

const root = fileURLToPath(new URL('..', import.meta.url));
const out = mkdtempSync(join(tmpdir(), 'quorvel-signer-bench-'));
execFileSync(process.execPath, [join(root, 'scripts/build-ui.mjs'), '--out', out], {
  stdio: 'inherit',
});

// Runs inside the page: everything below uses the page's own modules.
async function benchInPage() {
  const sdk = await import('./js/vendor/tavu-sdk.js');
  const platform = await import('./js/platform.js');
  const state = await import('./js/state.js');
  const signing = await import('./js/signing.js');
  const witness = await import('./js/witness.js');

  // A tree with real leaf hashes where the bench signs and placeholders elsewhere: building all
  // 1,024 leaves in JavaScript is the tree builder's benchmark, not this one.
  function quickTree(seed, account, generation) {
    const id = { account, generation };
    const leaves = [];
    for (let i = 0; i < 1024; i += 1) {
      leaves.push(i < 16 ? sdk.leafHash(seed, id, i) : sdk.keccak(sdk.u256(i)));
    }
    const levels = sdk.buildLevels(leaves);
    return {
      root: sdk.toHex(levels[10][0]),
      pubSeed: sdk.toHex(sdk.pubSeedOf(seed, id)),
      packed: sdk.concat(...levels.flat()),
      engine: 'bench',
    };
  }
  let disk = null;
  const witnesses = new Map();
  // A TPM counter in memory, on only while `counting` is set.
  let counting = false;
  let count = 1000n;
  state.configure({
    platform: {
      flags: async () => ({
        demo: false,
        demo_seed: null,
        version: '0.1.0',
        platform: 'browser',
        data_dir: '',
      }),
      vaultLoad: async () => (disk ? { bytes: disk, backup: null } : undefined),
      vaultSave: async (bytes) => {
        disk = bytes;
      },
      vaultWipe: async () => {
        disk = null;
      },
      witnessLoad: async (id) =>
        witnesses.has(id)
          ? { state: 'present', reason: '', bytes: witnesses.get(id) }
          : { state: 'missing', reason: '', bytes: new Uint8Array(0) },
      witnessSwap: async (id, bytes) => {
        witnesses.set(id, bytes);
      },
      tpmCounter: async (op) => {
        if (!counting) return { state: 'absent', reason: 'no TPM' };
        if (op === 'increment') count += 1n;
        return { state: 'ok', value: count };
      },
      buildTree: async (seed, account, generation) => quickTree(seed, account, generation),
      b64enc: platform.b64enc,
      b64dec: platform.b64dec,
    },
  });

  const figures = [];
  const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const seed = sdk.randomBytes(32);
  const password = 'benchmark password';
  await state.init();
  await state.createFromSeed(seed, password);
  const base = state.session.vault;

  const unlocks = [];
  for (let i = 0; i < 3; i += 1) {
    state.lock();
    const t = performance.now();
    await state.unlock(password);
    unlocks.push(performance.now() - t);
  }
  figures.push(['unlock_ms', median(unlocks).toFixed(1), 'ms']);

  const tree0 = base.accounts[0].trees[0];
  for (const n of [1, 10, 100]) {
    const trees = Object.fromEntries(Array.from({ length: n }, (_, g) => [String(g), tree0]));
    await state.mutate((doc) => ({ ...doc, accounts: [{ ...doc.accounts[0], trees }] }));
    const saves = [];
    for (let i = 0; i < 5; i += 1) {
      const t = performance.now();
      await state.saveSettings({ factory: '' });
      saves.push(performance.now() - t);
    }
    figures.push([
      `vault_save_ms_${n === 1 ? '1_tree' : `${n}_trees`}`,
      median(saves).toFixed(1),
      'ms',
    ]);
  }
  await state.mutate(() => base);

  let nextLeaf = 0;
  const burnMs = async (first) => {
    const signs = [];
    for (let nonce = first; nonce < first + 3; nonce += 1) {
      const request = {
        v: 1,
        chainId: 4663,
        account: '0x' + '11'.repeat(20),
        root: tree0.root,
        nonce,
        // The chain has seen each signature before the next request.
        nextLeaf,
        deadline: Math.floor(Date.now() / 1000) + 3600,
        action: {
          kind: 'execute',
          target: '0x' + '22'.repeat(20),
          value: 10n ** 15n,
          data: '0x',
          gasLimit: 21000n,
        },
      };
      const t = performance.now();
      const { signed } = await signing.signNow(request);
      signs.push(performance.now() - t);
      nextLeaf = signed.leaf + 1;
    }
    return median(signs).toFixed(1);
  };
  figures.push(['burn_ms', await burnMs(0), 'ms']);
  counting = true;
  await signing.prepareReview();
  figures.push(['burn_tpm_ms', await burnMs(3), 'ms']);
  counting = false;

  // The witness of a vault with ten trees, each with keys released.
  const record = { counter: 40, trees: {} };
  for (let g = 0; g < 10; g += 1) {
    record.trees[sdk.toHex(sdk.keccak(sdk.u256(g)))] = {
      leaf: 100 + g,
      digest: sdk.toHex(sdk.keccak(sdk.u256(1000 + g))),
    };
  }
  const stored = witness.encodeWitness(seed, record);
  const rounds = [];
  for (let i = 0; i < 20; i += 1) {
    const t = performance.now();
    const read = witness.decodeWitness(seed, stored);
    witness.witnessExpectation(stored);
    const merged = witness.mergeWitness(read.record, witness.witnessOfVault(state.session.vault));
    witness.encodeWitness(seed, merged);
    rounds.push(performance.now() - t);
  }
  figures.push(['witness_page_ms', median(rounds).toFixed(2), 'ms']);

  await state.restoreFromSeed(seed, password, 3);
  const ledgers = state.accounts().map((a) => a.ledger);
  const { passedOver } = await import('./js/ledger.js');
  const passed = ledgers.reduce((sum, l) => {
    const p = passedOver(0, l, 0);
    return sum + (p ? p.to - p.from + 1 : 0);
  }, 0);
  figures.push(['restore_keys_passed_over', String(passed), 'keys (3 accounts)']);
  return figures;
}

const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  // The built folder served from disk on the fake https origin, so that WebCrypto is there as in
  // the host.
  await openFakeOrigin(page, {
    files: { '/': ['text/html', '<!doctype html><title>signer bench</title>'] },
    dir: out,
  });
  printFigures(await page.evaluate(`(${benchInPage.toString()})()`));
} finally {
  await browser.close();
  rmSync(out, { recursive: true, force: true });
}
