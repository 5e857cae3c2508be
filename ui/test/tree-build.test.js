// The page's tree build inside the host, against a stand-in bridge that answers tree_progress and
// build_tree the way the host does: the arguments sent, the polled progress, the wire cut into
// root, public seed and packed octets, and a host failure passed on with its text.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const root = resolve(new URL('../..', import.meta.url).pathname);
const dir = resolve(process.env.QUORVEL_UI_DIR ?? join(root, 'build/ui'));

const calls = [];
let progress = 0;
let answer;
globalThis.__QUORVEL_BRIDGE__ = {
  async invoke(command, args) {
    calls.push([command, args]);
    if (command === 'tree_progress') {
      progress = Math.min(1024, progress + 200);
      if (progress === 400) throw 'poll lost'; // a failed poll is skipped
      return progress;
    }
    if (command === 'build_tree') return answer();
    throw `Command ${command} not found`;
  },
};
// A fresh instance of the module that sees the bridge (the query keeps it apart from others).
const platform = await import(pathToFileURL(join(dir, 'js/platform.js')).href + '?host');

const wire = Uint8Array.from({ length: 65568 }, (_, i) => (i * 7) & 255);
const seed = Uint8Array.from({ length: 32 }, (_, i) => 0xa0 + i);
const settle = (ms) => new Promise((done) => setTimeout(done, ms));

test('inside the host: native build with polled progress ending at 1', async () => {
  assert.equal(platform.inHost, true);
  answer = async () => {
    await settle(400);
    return wire;
  };
  const seen = [];
  const result = await platform.buildTree(seed, 3, 4294967295, (f) => seen.push(f));
  assert.deepEqual(calls.find(([c]) => c === 'build_tree')[1], {
    seedHex: Buffer.from(seed).toString('hex'),
    chainId: 4663,
    account: 3,
    generation: 4294967295,
  });
  assert.equal(result.engine, 'native');
  assert.equal(result.root, '0x' + Buffer.from(wire.subarray(0, 32)).toString('hex'));
  assert.equal(result.pubSeed, '0x' + Buffer.from(wire.subarray(32, 64)).toString('hex'));
  assert.deepEqual(result.packed, wire.subarray(64));
  assert.equal(result.packed.length, 65504);
  assert.ok(seen.length >= 3, `polled ${seen.length} times`);
  assert.equal(seen.at(-1), 1);
  assert.ok(seen.every((f, i) => f >= 0 && f <= 1 && (i === 0 || f >= seen[i - 1])));
  assert.ok(!seen.includes(400 / 1024), 'the failed poll reported nothing');
  // The polling loop stops with the build.
  await settle(150);
  const polls = calls.length;
  await settle(200);
  assert.equal(calls.length, polls);
});

test('inside the host: the host failure text and a short wire both fail the build', async () => {
  answer = async () => {
    throw 'the seed must be 32 bytes';
  };
  await assert.rejects(platform.buildTree(seed, 0, 0), { message: 'the seed must be 32 bytes' });
  answer = async () => wire.subarray(1);
  await assert.rejects(platform.buildTree(seed, 0, 0), {
    message: 'the host sent a tree of the wrong length',
  });
  await settle(150);
});
