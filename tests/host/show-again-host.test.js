// "Show it again" in the real program for a signing whose key was burned but whose signature was
// never kept (the program ended between the burn and the keep): with another request for the same
// nonce pasted, the hand-out is the signature of the kept request, octet for octet what the
// formats library's own signing of that request gives, and never a signature of the new one.

import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  actionDigest,
  fromJson,
  signRequest,
  toHex,
  toJson,
  unpackTree,
} from '../../sdk/src/index.js';
import {
  PASSWORD,
  SEED,
  accountRecord,
  request,
  storedBlob,
  treeOf,
  vaultDoc,
} from '../browser/sign-helpers.js';
import { skipWithoutHost, startHost, tempDir } from './harness.js';
import { review, showAgain, unlockOn } from './review-steps.js';

const ID = { account: 0, generation: 0 };
const AT = 1_800_000_000_000;
const send = (wei) => ({
  kind: 'execute',
  target: '0x' + '7e'.repeat(20),
  value: wei,
  data: '0x',
  gasLimit: 100_000n,
});

// The signing kept in the vault: key 0 burned for this request, its signature not yet kept.
const kept = request({ nonce: 1, nextLeaf: 0, action: send(10n ** 15n) });
const keptDigest = toHex(actionDigest(kept, 0));
const ledger = {
  maxNonce: 1,
  gens: {
    0: {
      used: [0],
      maxLeaf: 0,
      seenNext: 0,
      last: {
        at: AT,
        nonce: 1,
        leaf: 0,
        title: 'Send 0.001 ETH',
        kind: 'execute',
        digest: keptDigest,
        request: toJson(kept),
        sig: null,
        path: null,
        handedOut: false,
      },
    },
  },
  history: [
    {
      at: AT,
      nonce: 1,
      leaf: 0,
      generation: 0,
      kind: 'execute',
      title: 'Send 0.001 ETH',
      digest: keptDigest,
      detail: null,
    },
  ],
};

describe(
  '"Show it again" of a signature never kept, in the real program',
  { skip: skipWithoutHost() },
  () => {
    let host;
    before(async () => {
      const dataDir = join(tempDir(), 'data');
      mkdirSync(dataDir);
      const doc = vaultDoc([accountRecord(0, { ledger })]);
      writeFileSync(join(dataDir, 'vault.tavu'), Buffer.from(storedBlob(doc), 'base64'));
      host = await startHost({ env: { QUORVEL_DATA_DIR: dataDir } });
      await host.setTimeouts({ script: 120_000 });
      await unlockOn(host, PASSWORD);
    });
    after(() => host?.close());

    test('with another request for the nonce pasted, the hand-out is the kept request signed, and only that', async () => {
      const other = request({ nonce: 1, nextLeaf: 0, action: send(2n * 10n ** 15n) });
      assert.notEqual(toHex(actionDigest(other, 0)), keptDigest);
      const shown = await review(host, other);
      assert.ok(shown.controls?.includes('show-again'), JSON.stringify(shown));

      const out = await showAgain(host);
      assert.ok(out.text, `a hand-out, not ${JSON.stringify(out)}`);
      const t = treeOf(0, 0);
      const expected = signRequest(
        SEED,
        ID,
        unpackTree(ID, t.pubSeed, new Uint8Array(Buffer.from(t.packed, 'base64'))),
        kept,
        0,
      );
      const handed = fromJson(out.text);
      assert.equal(out.leaf, 0);
      assert.equal(out.digest, keptDigest);
      assert.equal(handed.digest, expected.digest);
      assert.deepEqual(handed.sig, fromJson(toJson(expected)).sig);
      assert.equal(out.text, toJson(expected), 'the very file the library signs');
    });
  },
);
