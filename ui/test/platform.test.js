import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';
import { pageModule } from './page-dir.js';

// The browser storage the fallbacks use, as a plain map.
const store = new Map();
globalThis.localStorage = {
  getItem: (k) => (store.has(k) ? store.get(k) : null),
  setItem: (k, v) => store.set(k, String(v)),
  removeItem: (k) => store.delete(k),
};
const platform = await pageModule('js/platform.js');
const magic = new TextEncoder().encode('TAVUVLT1');

describe('outside the host', () => {
  beforeEach(() => store.clear());

  test('made-up flags', async () => {
    assert.equal(platform.inHost, false);
    assert.equal(platform.KEY_CHAIN_ID, 4663);
    const flags = await platform.flags();
    assert.deepEqual(Object.keys(flags), ['demo', 'version', 'platform', 'data_dir']);
    assert.deepEqual(flags, {
      demo: false,
      version: '0.1.0',
      platform: 'browser',
      data_dir: 'browser storage',
    });
  });

  test('vault round trip through local storage, then wipe', async () => {
    assert.equal(await platform.vaultLoad(), undefined);
    const blob = new Uint8Array([...magic, 0, 255, 7]);
    await platform.vaultSave(blob);
    assert.equal(store.get('quorvel.vault'), Buffer.from(blob).toString('base64'));
    assert.deepEqual(await platform.vaultLoad(), { bytes: blob, backup: null });
    assert.equal(await platform.vaultLoad({ from: 'backup' }), undefined);
    await platform.vaultWipe();
    assert.equal(store.has('quorvel.vault'), false);
    assert.equal(await platform.vaultLoad(), undefined);
    store.set('quorvel.vault', '');
    assert.equal(await platform.vaultLoad(), undefined);
  });

  test('refuses to save what is not a vault, storing nothing', async () => {
    const refused = [
      new Uint8Array(),
      magic.subarray(0, 7),
      new TextEncoder().encode('TAVUVLT2xyz'),
      new TextEncoder().encode('tavuvlt1xyz'),
      [...magic, 1],
      'TAVUVLT1x',
      undefined,
    ];
    for (const bytes of refused) {
      await assert.rejects(platform.vaultSave(bytes), {
        message: 'refusing to save something that is not a vault',
      });
    }
    assert.equal(store.size, 0);
  });
});

test('b64enc and b64dec agree with Node for every length around the slice size', () => {
  const lengths = [0, 1, 2, 3, 4, 5, 32767, 32768, 32769, 65504, 65536, 70000];
  for (const length of lengths) {
    const bytes = new Uint8Array(length).map((_, i) => (i * 131 + length) & 255);
    const text = platform.b64enc(bytes);
    assert.equal(text, Buffer.from(bytes).toString('base64'), `length ${length}`);
    assert.deepEqual(platform.b64dec(text), bytes, `length ${length}`);
  }
  assert.throws(() => platform.b64dec('not base64!'));
});
