// The bridge's browser fallbacks in Chromium, on the served page.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { closeAll, openPage } from './harness.js';

after(closeAll);

test('flags, vault and saved files in a plain browser', async () => {
  const page = await openPage('index.html?demo');
  const result = await page.evaluate(async () => {
    const p = await import('./js/platform.js');
    const flags = await p.flags();
    const magic = new TextEncoder().encode('TAVUVLT1');
    let refused;
    try {
      await p.vaultSave(new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8, 9]));
    } catch (e) {
      refused = e.message;
    }
    const storedAfterRefusal = localStorage.getItem('quorvel.vault');
    await p.vaultSave(new Uint8Array([...magic, 42]));
    const { bytes, backup } = await p.vaultLoad();
    const loaded = {
      bytes: Array.from(bytes),
      backup,
      asked: await p.vaultLoad({ from: 'backup' }),
    };
    await p.vaultWipe();
    const afterWipe = await p.vaultLoad();
    return { inHost: p.inHost, flags, refused, storedAfterRefusal, loaded, afterWipe };
  });
  assert.deepEqual(result, {
    inHost: false,
    flags: { demo: true, version: '0.1.0', platform: 'browser', data_dir: 'browser storage' },
    refused: 'refusing to save something that is not a vault',
    storedAfterRefusal: null,
    loaded: { bytes: [84, 65, 86, 85, 86, 76, 84, 49, 42], backup: null, asked: undefined },
    afterWipe: undefined,
  });

  const [download, answer] = await Promise.all([
    page.waitForEvent('download'),
    page.evaluate(async () => {
      const p = await import('./js/platform.js');
      return p.saveFile('signed-1.json', new TextEncoder().encode('{"ok":true}'));
    }),
  ]);
  assert.equal(answer, '(downloaded)');
  assert.equal(download.suggestedFilename(), 'signed-1.json');
  const chunks = [];
  for await (const chunk of await download.createReadStream()) chunks.push(chunk);
  assert.equal(Buffer.concat(chunks).toString(), '{"ok":true}');
  assert.deepEqual(page.errors, []);
});

test('without the demo parameter the flags say no demo', async () => {
  const page = await openPage('index.html');
  const flags = await page.evaluate(async () => (await import('./js/platform.js')).flags());
  assert.equal(flags.demo, false);
});

test('without the host there is no TPM counter', async () => {
  const page = await openPage('index.html');
  const answers = await page.evaluate(async () => {
    const p = await import('./js/platform.js');
    const auth = new Uint8Array(32).fill(1);
    return [
      await p.tpmCounter('read', 0x01000000, auth),
      await p.tpmCounter('increment', 0x013fffff, auth),
    ];
  });
  assert.deepEqual(answers, [
    { state: 'absent', reason: 'no host' },
    { state: 'absent', reason: 'no host' },
  ]);
  assert.deepEqual(page.errors, []);
});
