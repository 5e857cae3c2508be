// The TPM counter in the real program: the page's own bridge module, the real command channel and
// a software TPM 2.0 (swtpm) named by QUORVEL_TPM; and the same program with no TPM at all.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { skipWithoutHost, startHost, tempDir } from './harness.js';
import { startSwtpm, swtpmAvailable } from './swtpm.js';

const skip =
  skipWithoutHost() ||
  (!swtpmAvailable() && process.env.QUORVEL_REQUIRE_ALL !== '1' ? 'needs swtpm' : false);

describe('the TPM counter in the real host', { skip }, () => {
  let swtpm;
  let host;
  before(async () => {
    swtpm = await startSwtpm();
    host = await startHost({
      env: { QUORVEL_DATA_DIR: `${tempDir()}/data`, QUORVEL_TPM: swtpm.tcti },
    });
  });
  after(async () => {
    await host?.close();
    await swtpm?.stop();
  });

  const counter = (op, index, fill) =>
    host.run(
      async (op, index, fill) => {
        const p = await import('./js/platform.js');
        const answer = await p.tpmCounter(op, index, new Uint8Array(32).fill(fill)).catch((e) => e);
        // BigInt does not cross the driver: it comes back as text, with its type.
        return typeof answer === 'object' && typeof answer.value === 'bigint'
          ? { ...answer, value: `${answer.value}n` }
          : answer;
      },
      op,
      index,
      fill,
    );

  test('increments count up, a read agrees, and a cleared TPM has no counter', async () => {
    const index = 0x01020304;
    assert.deepEqual(await counter('read', index, 1), { state: 'undefined' });
    const first = await counter('increment', index, 1);
    assert.equal(first.state, 'ok');
    assert.match(first.value, /^\d+n$/);
    const second = await counter('increment', index, 1);
    assert.equal(BigInt(second.value.slice(0, -1)), BigInt(first.value.slice(0, -1)) + 1n);
    assert.deepEqual(await counter('read', index, 1), second);
    assert.deepEqual(await counter('read', index, 2), {
      state: 'foreign',
      reason: "the index does not take this seed's authorisation",
    });
    await swtpm.clear();
    assert.deepEqual(await counter('read', index, 1), { state: 'undefined' });
  });

  test('a bad request fails with its sentence', async () => {
    assert.equal(await counter('read', 0x01400000, 1), 'could not use the TPM counter: bad index');
    assert.equal(await counter('reset', 0x01000000, 1), 'could not use the TPM counter: bad op');
  });
});

describe('the TPM counter without a TPM', { skip: skipWithoutHost() }, () => {
  let host;
  before(async () => {
    host = await startHost({
      env: { QUORVEL_DATA_DIR: `${tempDir()}/data`, QUORVEL_TPM: 'device:/nonexistent/tpmrm0' },
    });
  });
  after(() => host?.close());

  test('every call answers absent', async () => {
    const answer = await host.run(async () => {
      const p = await import('./js/platform.js');
      return p.tpmCounter('increment', 0x01000000, new Uint8Array(32));
    });
    assert.deepEqual(answer, { state: 'absent', reason: 'no TPM device at /nonexistent/tpmrm0' });
  });
});
