// Account addresses against ethers' CREATE2 computation over the EIP-1167 proxy init code.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  getCreate2Address,
  keccak256,
  concat as ethersConcat,
  solidityPackedKeccak256,
} from 'ethers';
import { NETWORKS, ETH, CHAIN_ID, predictAccount, saltOf } from '../src/address.js';
import { fromHex, toHex } from '../src/bytes.js';
import { seededBytes } from './support/seed.js';

const fork = NETWORKS.find((n) => n.id === 'fork');
const root = '0x' + '3c'.repeat(16) + '7d'.repeat(16);
const pubSeed = '0x' + 'e1'.repeat(32);

function oracle(factory, implementation, r, p) {
  const initCode = ethersConcat([
    '0x3d602d80600a3d3981f3363d3d373d3d3d363d73',
    implementation,
    '0x5af43d82803e903d91602b57fd5bf3',
  ]);
  return getCreate2Address(
    factory,
    solidityPackedKeccak256(['bytes32', 'bytes32'], [r, p]),
    keccak256(initCode),
  );
}

test('predictAccount is the CREATE2 address of the proxy on the fork network', () => {
  const expected = oracle(fork.factory, fork.implementation, root, pubSeed);
  assert.equal(predictAccount(fork.factory, fork.implementation, root, pubSeed), expected);
  assert.equal(
    predictAccount(
      fork.factory.toUpperCase().replace('0X', '0x'),
      fork.implementation.toLowerCase(),
      fromHex(root),
      fromHex(pubSeed),
    ),
    expected,
  );
  assert.equal(
    toHex(saltOf(root, pubSeed)),
    solidityPackedKeccak256(['bytes32', 'bytes32'], [root, pubSeed]),
  );
  const others = [
    predictAccount(fork.factory, fork.implementation, pubSeed, root),
    predictAccount('0x' + '00'.repeat(19) + '01', fork.implementation, root, pubSeed),
    predictAccount(fork.factory, '0x' + '00'.repeat(19) + '01', root, pubSeed),
  ];
  for (const o of others) assert.notEqual(o, expected);
  for (let i = 0; i < 20; i++) {
    const r = toHex(seededBytes(32));
    assert.equal(
      predictAccount(fork.factory, fork.implementation, r, pubSeed),
      oracle(fork.factory, fork.implementation, r, pubSeed),
    );
  }
});

test('networks, markers and the refusal to invent an address for a network not live yet', () => {
  assert.deepEqual(
    NETWORKS.map((n) => [n.id, n.chainId, n.test]),
    [
      ['robinhood', 4663, false],
      ['fork', 4663, true],
    ],
  );
  assert.equal(ETH, '0x' + '0'.repeat(40));
  assert.equal(CHAIN_ID, 4663);
  const robinhood = NETWORKS[0];
  assert.throws(() => predictAccount(robinhood.factory, robinhood.implementation, root, pubSeed), {
    message: 'bad address ',
  });
  assert.throws(() => predictAccount(fork.factory, fork.implementation, '0x12', pubSeed), {
    message: 'expected 32 bytes',
  });
  assert.throws(() => predictAccount('0xzz', fork.implementation, root, pubSeed), {
    message: 'bad hex',
  });
});
