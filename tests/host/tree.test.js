// The native tree builder through the real command channel of the real program: the wire of a
// build against the tree made on @noble/hashes, and tree_progress read while the build runs.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { describeHost } from './harness.js';

const fixture = JSON.parse(
  readFileSync(new URL('../fixtures/tree-vectors.json', import.meta.url), 'utf8'),
);

describeHost('the native tree builder in the real host', { QUORVEL_DEMO: '0' }, (host) => {
  test('build_tree answers the fixture wire while tree_progress keeps answering', async () => {
    const c = fixture.trees[0];
    const result = await host.run(
      async (args) => {
        const bridge = window.__QUORVEL_BRIDGE__;
        const seen = [];
        let building = true;
        const polling = (async () => {
          while (building) {
            seen.push(await bridge.invoke('tree_progress'));
            await new Promise((r) => setTimeout(r, 2));
          }
        })();
        let wire;
        try {
          wire = await bridge.invoke('build_tree', args);
        } finally {
          building = false;
        }
        await polling;
        const hex = Array.from(wire, (b) => b.toString(16).padStart(2, '0')).join('');
        return {
          isBytes: wire instanceof Uint8Array,
          hex,
          seen,
          after: await bridge.invoke('tree_progress'),
        };
      },
      { seedHex: c.seedHex, chainId: c.chainId, account: c.account, generation: c.generation },
    );

    assert.equal(result.isBytes, true);
    const wire = Buffer.from(result.hex, 'hex');
    assert.equal(wire.length, 65568);
    assert.equal('0x' + wire.subarray(0, 32).toString('hex'), c.root);
    assert.equal('0x' + wire.subarray(32, 64).toString('hex'), c.pubSeed);
    const packed = wire.subarray(64);
    assert.equal('0x' + createHash('sha256').update(packed).digest('hex'), c.packedSha256);

    assert.ok(result.seen.length > 0);
    for (let i = 1; i < result.seen.length; i++) {
      // Only the reset at the start of the build may lower the count (from an earlier build).
      if (result.seen[i] < result.seen[i - 1])
        assert.equal(result.seen[i - 1], 1024, `${result.seen}`);
    }
    assert.ok(Math.max(...result.seen) <= 1024, `${result.seen}`);
    assert.equal(result.after, 1024);
  });

  test('seed texts and numbers the builder refuses', async () => {
    const seed = fixture.trees[0].seedHex;
    const errors = await host.run(async (seed) => {
      const attempt = (args) =>
        window.__QUORVEL_BRIDGE__
          .invoke('build_tree', { chainId: 4663, account: 0, generation: 0, ...args })
          .then(
            (wire) => wire.length,
            (e) => e,
          );
      return [
        await attempt({ seedHex: '0X' + seed }),
        await attempt({ seedHex: seed.slice(1) }),
        await attempt({ seedHex: seed.slice(2) }),
        await attempt({ seedHex: '' }),
        await attempt({ seedHex: seed, account: 4294967296 }),
      ];
    }, seed);
    assert.deepEqual(errors, [
      'bad hex',
      'bad hex',
      'the seed must be 32 bytes',
      'the seed must be 32 bytes',
      'invalid args `account` for command `build_tree`: invalid value: integer `4294967296`, expected u32',
    ]);
  });
});
