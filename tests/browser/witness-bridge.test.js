// The bridge's rollback-witness fallback in a plain browser (local storage), with the host's
// semantics: a swap replaces only the record it expects, and fails with the host's texts.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { closeAll, openPage } from './harness.js';

after(closeAll);

test('witnessLoad and witnessSwap keep one record per id in local storage', async () => {
  const page = await openPage('index.html');
  const result = await page.evaluate(async () => {
    const p = await import('./js/platform.js');
    const { keccak } = await import('./js/vendor/tavu-sdk.js');
    const hex = (b) => Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
    const fail = (promise) =>
      promise.then(
        () => 'ok',
        (e) => e,
      );
    const id = 'ab'.repeat(16);
    const other = 'cd'.repeat(16);
    const plain = (w) => ({ ...w, bytes: Array.from(w.bytes) });
    const steps = { missing: plain(await p.witnessLoad(id)) };
    await p.witnessSwap(id, new Uint8Array([1, 2]), 'none');
    const loaded = await p.witnessLoad(id);
    steps.present = plain(loaded);
    steps.stale = await fail(p.witnessSwap(id, new Uint8Array([3]), 'none'));
    steps.fresh = await fail(p.witnessSwap(id, new Uint8Array([3]), hex(keccak(loaded.bytes))));
    steps.otherId = plain(await p.witnessLoad(other));
    steps.badId = await fail(p.witnessLoad('AB'.repeat(16)));
    steps.empty = await fail(p.witnessSwap(id, new Uint8Array(0), 'none'));
    steps.tooLong = await fail(p.witnessSwap(other, new Uint8Array(65537), 'none'));
    steps.badExpect = await fail(p.witnessSwap(id, new Uint8Array([4]), 'NONE'));
    localStorage.setItem(`quorvel.witness.${other}`, '***');
    steps.unreadable = plain(await p.witnessLoad(other));
    steps.overUnreadable = await fail(p.witnessSwap(other, new Uint8Array([5]), 'none'));
    steps.last = plain(await p.witnessLoad(id));
    return steps;
  });
  assert.deepEqual(result, {
    missing: { bytes: [], state: 'missing', reason: '' },
    present: { bytes: [1, 2], state: 'present', reason: '' },
    stale: 'could not save the witness: the witness changed since it was read',
    fresh: 'ok',
    otherId: { bytes: [], state: 'missing', reason: '' },
    badId: 'could not use the witness: bad id',
    empty: 'could not save the witness: the witness must be 1 to 65536 octets',
    tooLong: 'could not save the witness: the witness must be 1 to 65536 octets',
    badExpect: 'could not save the witness: bad expectation',
    unreadable: { bytes: [], state: 'unreadable', reason: 'not base64' },
    overUnreadable: 'ok',
    last: { bytes: [3], state: 'present', reason: '' },
  });
  assert.deepEqual(page.errors, []);
});
