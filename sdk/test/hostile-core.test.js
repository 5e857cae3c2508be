// Every exported function of the library's core modules, fed look-alikes and garbage in each
// argument position in turn: it must answer or throw an Error of its own wording, never a
// runtime accident such as "Cannot read properties of undefined".

import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as bytes from '../src/bytes.js';
import * as hash from '../src/hash.js';
import * as wots from '../src/wots.js';
import * as tree from '../src/tree.js';
import * as abi from '../src/abi.js';
import * as actions from '../src/actions.js';
import * as request from '../src/request.js';
import * as address from '../src/address.js';
import { HOSTILE, accidentIn, shown } from './support/hostile.js';

const seed = new Uint8Array(32).fill(9);
const id = { account: 0, generation: 0 };
const leaves = Array.from({ length: 1024 }, (_, i) => hash.keccak(Uint8Array.of(i >> 8, i & 255)));
const levels = tree.buildLevels(leaves);
const aTree = { id, pubSeed: '0x' + '22'.repeat(32), root: bytes.toHex(levels[10][0]), levels };
const key = wots.deriveKey(seed, id, 1);
const m = new Uint8Array(32);
const sig = wots.sign(m, key);
const path = tree.pathOf(aTree, 1);
const A = '0x1111111111111111111111111111111111111111';
const req = {
  v: 1,
  chainId: 4663,
  account: A,
  root: aTree.root,
  nonce: 0,
  nextLeaf: 0,
  deadline: 1,
  action: { kind: 'cancel' },
};
const signed = { v: 1, request: req, leaf: 1, digest: '0x' + '00'.repeat(32), sig, path };

// A valid argument list for each function; the loop swaps in one hostile value at a time.
const VALID = {
  assertBytes: [m],
  textOf: [m],
  toHex: [m],
  fromHex: ['0x12'],
  concat: [m, m],
  utf8: ['x'],
  u256: [1n],
  uN: [1n, 4],
  addr32: [A],
  b32: [m],
  randomBytes: [4],
  wipe: [new Uint8Array(2)],
  equalBytes: [m, m],
  keccak: [m],
  sha256: [m],
  checksumAddress: [A],
  pubSeedOf: [seed, id],
  deriveKey: [seed, id, 0],
  digits: [m],
  chain: [m, 0, 0, 0, 2, m],
  publicKey: [key],
  leafHashOf: [m, wots.publicKey(key)],
  leafHash: [seed, id, 0],
  sign: [m, key],
  leafFromSig: [m, sig, key.pubSeed, 1],
  buildLevels: [leaves],
  buildTree: null, // a whole tree per call is too slow for this table; its inputs are leafHash's
  pathOf: [aTree, 1],
  rootFromPath: [leaves[1], 1, path],
  packTree: [aTree],
  unpackTree: [id, aTree.pubSeed, tree.packTree(aTree)],
  fingerprint: [seed],
  selectorOf: ['f()'],
  dynamic: [m],
  encodeCall: ['f(uint256)', [abi.encUint(1)]],
  encAddress: [A],
  encUint: [1],
  encBytes32: [m],
  encStaticAddrArray3: [[A, A, A]],
  encAuth: [1, sig, path],
  encBytes: ['0x12'],
  encAddressArray: [[A]],
  encCalls: [[{ target: A, value: 0n, data: '0x' }]],
  erc20TransferData: [A, 1n],
  erc20ApproveData: [A, 1n],
  bytesOf: ['0x12'],
  callOf: [{}],
  domainSeparator: [4663, A, m],
  callsHash: [[{ target: A, value: 0n, data: '0x' }]],
  payeesHash: [[A]],
  payloadOf: [{ kind: 'cancel' }],
  actionDigest: [req, 1],
  checkCode: [`0x${'ab'.repeat(32)}`],
  relayCalldata: [signed],
  toJson: [{ a: 1n }],
  fromJson: ['{}'],
  packRequest: [req],
  packSigned: [signed],
  unpack: [request.packRequest(req)],
  idOf: [m],
  signRequest: [seed, id, aTree, req, 1],
  verifySigned: [signed, aTree.pubSeed],
  saltOf: [m, m],
  predictAccount: [A, A, m, m],
};

test('hostile arguments give an answer or the library own error', () => {
  const modules = { bytes, hash, wots, tree, abi, actions, request, address };
  let calls = 0;
  const faults = [];
  for (const [moduleName, mod] of Object.entries(modules)) {
    for (const [name, fn] of Object.entries(mod)) {
      if (typeof fn !== 'function') continue;
      assert.ok(name in VALID, `${moduleName}.${name} has a row in the table`);
      const valid = VALID[name];
      if (valid === null) continue;
      assert.doesNotThrow(() => fn(...valid), `${name} with valid arguments`);
      for (let at = 0; at < valid.length; at++) {
        for (const h of HOSTILE) {
          const args = valid.slice();
          args[at] = h;
          calls++;
          try {
            fn(...args);
          } catch (e) {
            const accident = accidentIn(e);
            if (accident) faults.push(`${name} argument ${at} = ${shown(h)}: ${accident}`);
          }
        }
      }
    }
  }
  if (faults.length) console.log(faults.join('\n'));
  assert.deepEqual(faults, []);
  assert.ok(calls > 1000);
});
