// Requests and signed results: JSON with big integers, packed payloads, ids, and signing then
// verifying against every single change a forger or a corrupted transfer could make.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import { fcOptions } from './support/seed.js';
import {
  fromJson,
  idOf,
  packRequest,
  packSigned,
  signRequest,
  toJson,
  unpack,
  verifySigned,
} from '../src/request.js';
import { buildLevels, HEIGHT } from '../src/tree.js';
import { leafHash, pubSeedOf } from '../src/wots.js';
import { toHex, utf8 } from '../src/bytes.js';
import { sha256 } from '../src/hash.js';

const seed = Uint8Array.from({ length: 32 }, (_, i) => 255 - i);
const id = { account: 1, generation: 2 };
const LEAF = 5;

// A tree whose leaves 4 to 6 are real and the rest filler: enough for paths of those leaves to
// climb to a root, without building 1,024 keys.
function partialTree(seedBytes, kid) {
  const leaves = Array.from({ length: 1024 }, (_, i) => sha256(Uint8Array.of(i >> 8, i & 255)));
  for (const leaf of [4, 5, 6]) leaves[leaf] = leafHash(seedBytes, kid, leaf);
  const levels = buildLevels(leaves);
  return {
    id: kid,
    pubSeed: toHex(pubSeedOf(seedBytes, kid)),
    root: toHex(levels[HEIGHT][0]),
    levels,
  };
}
const tree = partialTree(seed, id);

const request = {
  v: 1,
  chainId: 4663,
  account: '0x57eac0d8082989e22e75ccb8be8df6246d9ff97f',
  root: tree.root,
  nonce: 3,
  nextLeaf: 5,
  deadline: 1900000000,
  action: {
    kind: 'execute',
    target: '0x1111111111111111111111111111111111111111',
    value: 10n ** 17n,
    data: '0xa9059cbb',
    gasLimit: 90000n,
  },
};

test('signRequest gives a result that verifies, with progress per chain', () => {
  const seen = [];
  const signed = signRequest(seed, id, tree, request, LEAF, (i, d) => seen.push([i, d]));
  assert.deepEqual(Object.keys(signed), ['v', 'request', 'leaf', 'digest', 'sig', 'path']);
  assert.equal(seen.length, 67);
  assert.equal(signed.sig.length, 67);
  assert.equal(signed.path.length, 10);
  assert.match(signed.digest, /^0x[0-9a-f]{64}$/);
  assert.equal(verifySigned(signed, tree.pubSeed), true);
  // The key's chain id is the default one even when the id passed in names another.
  const withChain = signRequest(seed, { ...id, chainId: 1 }, tree, request, LEAF);
  assert.deepEqual(withChain.sig, signed.sig);
  assert.deepEqual(
    seed,
    Uint8Array.from({ length: 32 }, (_, i) => 255 - i),
    'seed untouched',
  );
});

test('signRequest refuses a tree whose root is not the account root', () => {
  const other = partialTree(seed, { ...id, generation: 3 });
  assert.throws(() => signRequest(seed, id, other, request, LEAF), {
    message: "this seed's tree does not match the account root",
  });
  const upper = { ...request, root: '0x' + request.root.slice(2).toUpperCase() };
  assert.equal(verifySigned(signRequest(seed, id, tree, upper, LEAF), tree.pubSeed), true);
});

test('verifySigned is false after any single change and true after case changes', () => {
  const signed = signRequest(seed, id, tree, request, LEAF);
  const flip = (hex) => hex.slice(0, -1) + (hex.at(-1) === '0' ? '1' : '0');
  const withRequest = (change) => ({ ...signed, request: { ...signed.request, ...change } });
  const withAction = (change) => withRequest({ action: { ...signed.request.action, ...change } });
  const falseCases = {
    'sig[0]': { ...signed, sig: [flip(signed.sig[0]), ...signed.sig.slice(1)] },
    'sig[66]': { ...signed, sig: [...signed.sig.slice(0, 66), flip(signed.sig[66])] },
    'path[0]': { ...signed, path: [flip(signed.path[0]), ...signed.path.slice(1)] },
    'path[9]': { ...signed, path: [...signed.path.slice(0, 9), flip(signed.path[9])] },
    leaf: { ...signed, leaf: LEAF + 1 },
    'leaf beyond the tree': { ...signed, leaf: LEAF + 1024 },
    digest: { ...signed, digest: flip(signed.digest) },
    chainId: withRequest({ chainId: 1 }),
    account: withRequest({ account: '0x57eac0d8082989e22e75ccb8be8df6246d9ff97e' }),
    root: withRequest({ root: flip(signed.request.root) }),
    nonce: withRequest({ nonce: 4 }),
    deadline: withRequest({ deadline: 1900000001 }),
    target: withAction({ target: '0x1111111111111111111111111111111111111112' }),
    value: withAction({ value: 10n ** 17n + 1n }),
    data: withAction({ data: '0xa9059cbc' }),
    gasLimit: withAction({ gasLimit: 90001n }),
  };
  for (const [name, changed] of Object.entries(falseCases)) {
    assert.equal(verifySigned(changed, tree.pubSeed), false, name);
  }
  assert.equal(verifySigned(signed, toHex(pubSeedOf(seed, { ...id, generation: 3 }))), false);
  const up = (hex) => '0x' + hex.slice(2).toUpperCase();
  const trueCases = {
    'upper-case sig, path, digest': {
      ...signed,
      sig: signed.sig.map(up),
      path: signed.path.map(up),
      digest: up(signed.digest),
    },
    'upper-case account and root': withRequest({
      account: up(request.account),
      root: up(request.root),
    }),
    nextLeaf: withRequest({ nextLeaf: 900 }),
  };
  for (const [name, changed] of Object.entries(trueCases)) {
    assert.equal(verifySigned(changed, up(tree.pubSeed)), true, name);
  }
});

test('packed payloads: round trips, exact lengths, types and ids', () => {
  const signed = signRequest(seed, id, tree, request, LEAF);
  const packed = packSigned(signed);
  const header = toJson({ v: 1, request, leaf: LEAF, digest: signed.digest });
  assert.equal(packed.length, 5 + utf8(header).length + 2464);
  assert.equal(packed[0], 2);
  const back = unpack(packed);
  assert.equal(back.kind, 'signed');
  assert.deepEqual(back.signed, signed);
  assert.deepEqual(Object.keys(back.signed), Object.keys(signed));
  assert.equal(verifySigned(back.signed, tree.pubSeed), true);
  for (const bad of [packed.subarray(0, -1), Uint8Array.of(...packed, 0), packed.subarray(0, 4)]) {
    assert.throws(() => unpack(bad), { message: 'signed bundle has the wrong length' });
  }
  for (const bad of [new Uint8Array(), Uint8Array.of(3), Uint8Array.of(0, 1)]) {
    assert.throws(() => unpack(bad), { message: 'unknown payload type' });
  }

  const bare = { ...request, action: null };
  const r = packRequest(bare);
  assert.equal(r[0], 1);
  assert.deepEqual(unpack(r), { kind: 'request', request: bare });
  assert.match(new TextDecoder().decode(r.subarray(1)), /"action":null}$/);
  assert.match(idOf(r), /^[0-9a-f]{8}$/);
  assert.equal(idOf(r), idOf(Uint8Array.from(r)));
  assert.equal(idOf(r), toHex(sha256(r)).slice(2, 10));
  assert.notEqual(idOf(r), idOf(packed));
});

test('JSON text: compact, "$big" integers, numbers stay numbers', () => {
  assert.equal(
    toJson({ a: 0n, b: 1, c: [2n ** 256n - 1n], d: null }),
    '{"a":{"$big":"0"},"b":1,"c":[{"$big":"115792089237316195423570985008687907853269984665640564039457584007913129639935"}],"d":null}',
  );
  assert.deepEqual(fromJson('{"x":{"$big":"200000"},"y":200000,"z":{"$big":"7","other":1}}'), {
    x: 200000n,
    y: 200000,
    z: 7n,
  });
  for (const bad of [
    '{"$big":"1.5"}',
    '{"$big":""}',
    '{"$big":12}',
    '{"$big":"0x10"}',
    '{',
    '',
    'undefined',
    5,
  ]) {
    assert.throws(() => fromJson(bad), SyntaxError, String(bad));
  }
  const value = fc.letrec((tie) => ({
    node: fc.oneof(
      { depthSize: 'small' },
      fc.bigInt({ min: 0n, max: 2n ** 256n - 1n }),
      fc.integer(),
      fc.string(),
      fc.boolean(),
      fc.constant(null),
      fc.array(tie('node'), { maxLength: 4 }),
      fc.dictionary(
        fc.string().filter((k) => k !== '$big'),
        tie('node'),
        { maxKeys: 4, noNullPrototype: true },
      ),
    ),
  })).node;
  fc.assert(
    fc.property(value, (v) => assert.deepEqual(fromJson(toJson(v)), v)),
    fcOptions({ numRuns: 300 }),
  );
});

test('packSigned / unpack round trip for any header and values', () => {
  const hex32 = fc.uint8Array({ minLength: 32, maxLength: 32 }).map(toHex);
  const signedArb = fc.record(
    {
      v: fc.constant(1),
      request: fc.record(
        {
          nonce: fc.nat(),
          note: fc.string(),
          amount: fc.bigInt({ min: 0n, max: 2n ** 256n - 1n }),
          action: fc.constant(null),
        },
        { noNullPrototype: true },
      ),
      leaf: fc.integer({ min: 0, max: 1023 }),
      digest: hex32,
      sig: fc.array(hex32, { minLength: 67, maxLength: 67 }),
      path: fc.array(hex32, { minLength: 10, maxLength: 10 }),
    },
    { noNullPrototype: true },
  );
  fc.assert(
    fc.property(signedArb, (s) =>
      assert.deepEqual(unpack(packSigned(s)), { kind: 'signed', signed: s }),
    ),
    fcOptions({ numRuns: 100 }),
  );
});

// Each reader must either answer or fail with its own message; anything else (a TypeError from
// deep inside, a hang) would reach the intake as a crash.
const OWN = new Set(['unknown payload type', 'signed bundle has the wrong length']);
const ownFailure = (e) => e instanceof SyntaxError || OWN.has(e?.message);

test('unpack and fromJson survive random and mutated input', () => {
  const signed = signRequest(seed, id, tree, request, LEAF);
  const seeds = [
    packSigned(signed),
    packRequest(request),
    packRequest({ ...request, action: null }),
  ];
  const mutated = fc
    .tuple(
      fc.constantFrom(...seeds),
      fc.array(fc.tuple(fc.nat(), fc.integer({ min: 0, max: 255 })), { maxLength: 6 }),
      fc.integer({ min: -8, max: 8 }),
    )
    .map(([base, edits, cut]) => {
      const b = Uint8Array.from(base);
      for (const [at, v] of edits) b[at % b.length] = v;
      return cut < 0 ? b.subarray(0, b.length + cut) : Uint8Array.of(...b, ...new Uint8Array(cut));
    });
  const inputs = fc.oneof(mutated, fc.uint8Array({ maxLength: 3000 }));
  fc.assert(
    fc.property(inputs, (bytes) => {
      try {
        unpack(bytes);
      } catch (e) {
        assert.ok(ownFailure(e), String(e));
      }
      try {
        fromJson(new TextDecoder().decode(bytes.subarray(1)));
      } catch (e) {
        assert.ok(e instanceof SyntaxError, String(e));
      }
    }),
    fcOptions({ numRuns: 1000 }),
  );
  assert.throws(() => fromJson('['.repeat(200000) + ']'.repeat(200000)), SyntaxError);
});
