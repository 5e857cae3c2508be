// The signing transaction in Chromium on the served page, under the host's content policy, with the
// bundled library and the bridge's own browser storage: the leaf is in the stored vault before the
// signature exists, and a store that fails leaves no burn and no signature.

import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { closeAll, openPage } from '../../tests/browser/harness.js';

after(closeAll);

test('burn before sign, and a failing store, in Chromium', async () => {
  const page = await openPage('index.html');
  const result = await page.evaluate(async () => {
    const sdk = await import('./js/vendor/tavu-sdk.js');
    const platform = await import('./js/platform.js');
    const state = await import('./js/state.js');
    const signing = await import('./js/signing.js');
    const { openVault } = await import('./js/vault.js');

    // The real browser storage behind a switch that makes saves fail; trees with real leaves
    // where this test signs (a whole tree in JavaScript is the tree builder's business).
    let failSave = null;
    const quickTree = (seed, account, generation) => {
      const id = { account, generation };
      const leaves = Array.from({ length: 1024 }, (_, i) =>
        i < 4 ? sdk.leafHash(seed, id, i) : sdk.keccak(sdk.u256(i)),
      );
      const levels = sdk.buildLevels(leaves);
      return {
        root: sdk.toHex(levels[10][0]),
        pubSeed: sdk.toHex(sdk.pubSeedOf(seed, id)),
        packed: sdk.concat(...levels.flat()),
        engine: 'test',
      };
    };
    state.configure({
      platform: {
        ...platform,
        vaultSave: async (bytes) => {
          if (failSave) throw failSave;
          return platform.vaultSave(bytes);
        },
        buildTree: async (seed, account, generation) => quickTree(seed, account, generation),
      },
    });
    const password = 'browser password';
    const stored = async () =>
      (await openVault((await platform.vaultLoad()).bytes, password)).data.accounts[0].ledger
        .gens[0]?.used ?? [];

    await state.init();
    await state.createFromSeed(sdk.randomBytes(32), password);
    const tree = state.accountByIndex(0).trees[0];
    const request = {
      v: 1,
      chainId: 4663,
      account: '0x' + '11'.repeat(20),
      root: tree.root,
      nonce: 0,
      nextLeaf: 1,
      deadline: Math.floor(Date.now() / 1000) + 600,
      action: { kind: 'cancel' },
    };

    // The stored blob as it is when the first chain is computed, read back afterwards.
    let blobAtFirstChain = null;
    const first = await signing.signNow(request, undefined, (i) => {
      if (i === 0) blobAtFirstChain = localStorage.getItem('quorvel.vault');
    });
    const usedAtFirstChain = (await openVault(platform.b64dec(blobAtFirstChain), password)).data
      .accounts[0].ledger.gens[0].used;
    const verified = sdk.verifySigned(first.signed, tree.pubSeed);

    // The chain has seen key 1 when the next request comes.
    const next = { ...request, nonce: 1, nextLeaf: 2 };
    const before = localStorage.getItem('quorvel.vault');
    failSave = 'could not save the vault: disk full';
    let chains = 0;
    let failure = null;
    try {
      await signing.signNow(next, undefined, () => (chains += 1));
    } catch (e) {
      failure = e;
    }
    failSave = null;
    const unchanged = localStorage.getItem('quorvel.vault') === before;
    const second = await signing.signNow(next);
    return {
      leaf: first.signed.leaf,
      usedAtFirstChain,
      verified,
      failure,
      chains,
      unchanged,
      secondLeaf: second.signed.leaf,
      usedAtEnd: await stored(),
    };
  });
  assert.deepEqual(result, {
    leaf: 1,
    usedAtFirstChain: [1],
    verified: true,
    failure: 'could not save the vault: disk full',
    chains: 0,
    unchanged: true,
    secondLeaf: 2,
    usedAtEnd: [1, 2],
  });
  assert.deepEqual(page.errors, []);
});
