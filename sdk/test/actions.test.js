// Call encoding, action payloads and digests, and relay calldata, each against ethers' contract-ABI
// coder (an encoder nobody here wrote) with the function signatures the account contract exposes.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AbiCoder, Interface, id as ethersId, keccak256 } from 'ethers';
import {
  encBytes,
  encCalls,
  encAuth,
  encodeCall,
  encAddress,
  encUint,
  dynamic,
  erc20ApproveData,
  erc20TransferData,
  selectorOf,
} from '../src/abi.js';
import {
  actionDigest,
  callsHash,
  checkCode,
  domainSeparator,
  payeesHash,
  payloadOf,
  relayCalldata,
  T,
  TYPE_STRINGS,
} from '../src/actions.js';
import { toHex, fromHex } from '../src/bytes.js';

// The nine type strings as the account contract spells them, with their Keccak-256 written out:
// pinned here, outside the module under test, so that a changed field name fails.
const TYPES = {
  DOMAIN: [
    'Tavu.Account(uint256 chainId,address account,bytes32 root)',
    '0xf914eb1d4296cebbb8cb4f6b84cad9603a13b7e02eeffc2a9deeba3258229637',
  ],
  EXECUTE: [
    'Tavu.Execute(address target,uint256 value,bytes32 dataHash,uint256 gasLimit)',
    '0xb5cabf384140967742c48ea7dbd52ae7a97f050c7b9513d667906d22c5e14ea5',
  ],
  BATCH: [
    'Tavu.Batch(bytes32 callsHash,uint256 gasLimit)',
    '0x8c4fb1f98dc649363de62cf80b27e3cc7cac0123860f540563ca4ef7b36b9d03',
  ],
  ROTATE: [
    'Tavu.RotateRoot(bytes32 newRoot,bytes32 newPubSeed)',
    '0x9086ff4b6a55381fa626917da5ac0255023f5c9ba3c82b708442dd003c396e4b',
  ],
  GUARDIANS: [
    'Tavu.SetGuardians(address g0,address g1,address g2)',
    '0x476f68aaf320a6cc4648b1a5e7c8b471e5e911bba134760c53df972f2314a6cf',
  ],
  GRANT: [
    'Tavu.GrantAllowance(address agent,address token,uint256 dailyCap,uint256 endTime,bytes32 payeesHash)',
    '0x5f7fb92708d0d310b8da1a465f5d4c3e4595cace2ed2f12f5dbcaf608e4a7857',
  ],
  REVOKE: [
    'Tavu.RevokeAllowance(address agent,address token)',
    '0xb146549b386e120187f0ef3331af36251139be3d465f11aab8b9b673e06a775e',
  ],
  CANCEL: [
    'Tavu.CancelRecovery()',
    '0xa454f40ea500dc1b7bc27b949547c6dced86cad6ec9488a6e2d4ea196d1c69c0',
  ],
  ACTION: [
    'Tavu.Action(bytes32 typehash,bytes32 domain,uint256 nonce,uint256 deadline,uint256 leaf,bytes32 payload)',
    '0xda5951544c94cc72c473ab278655babc1f909b0755a3ed0fb0d95b73e0288016',
  ],
};
const typeHash = (key) => TYPES[key][1];

const coder = AbiCoder.defaultAbiCoder();
const enc = (types, values) => coder.encode(types, values);
const word = (n) => '0x' + n.toString(16).padStart(64, '0');
const hex32 = (byte) => '0x' + byte.repeat(32);

const A = '0x1111111111111111111111111111111111111111';
const B = '0x2222222222222222222222222222222222222222';
const C = '0xaAaAaAaaAaAaAaaAaAAAAAAAAaaaAaAaAaaAaaAa';

// One action of each kind, with values at the awkward sizes: odd data lengths, 2^256 - 1, empty lists.
const ACTIONS = {
  execute: {
    kind: 'execute',
    target: C,
    value: 10n ** 18n,
    data: '0xdeadbeef01',
    gasLimit: 200000n,
  },
  batch: {
    kind: 'batch',
    calls: [
      { target: A, value: 0n, data: '0x' },
      { target: B, value: 5n, data: '0x' + 'ab'.repeat(33) },
      { target: C, value: 2n ** 256n - 1n, data: '0x' + 'cd'.repeat(32) },
    ],
    gasLimit: 1n,
  },
  rotate: { kind: 'rotate', newRoot: hex32('0a'), newPubSeed: hex32('0b') },
  guardians: { kind: 'guardians', guardians: [A, B, C] },
  grant: {
    kind: 'grant',
    agent: A,
    token: B,
    dailyCap: 123456789n,
    endTime: 1956528000n,
    payees: [C, A],
  },
  revoke: { kind: 'revoke', agent: A, token: '0x0000000000000000000000000000000000000000' },
  cancel: { kind: 'cancel' },
};

const request = (action) => ({
  v: 1,
  chainId: 4663,
  account: '0x57eac0d8082989e22e75ccb8be8df6246d9ff97f',
  root: hex32('5e'),
  nonce: 7,
  nextLeaf: 3,
  deadline: 1900000000,
  action,
});

// What the contract hashes, written with ethers' encoder: every field is one static word, so
// abi.encode of the fields is exactly the octets the payload hashes.
function oraclePayload(a) {
  const kindHash = typeHash(a.kind.toUpperCase());
  const fields = {
    execute: [
      ['address', 'uint256', 'bytes32', 'uint256'],
      [a.target, a.value, keccak256(a.data ?? '0x'), a.gasLimit],
    ],
    batch: [
      ['bytes32', 'uint256'],
      [oracleCallsHash(a.calls ?? []), a.gasLimit],
    ],
    rotate: [
      ['bytes32', 'bytes32'],
      [a.newRoot, a.newPubSeed],
    ],
    guardians: [['address', 'address', 'address'], a.guardians],
    grant: [
      ['address', 'address', 'uint256', 'uint256', 'bytes32'],
      [
        a.agent,
        a.token,
        a.dailyCap,
        a.endTime,
        keccak256(enc(a.payees?.map(() => 'address') ?? [], a.payees ?? [])),
      ],
    ],
    revoke: [
      ['address', 'address'],
      [a.agent, a.token],
    ],
    cancel: [[], []],
  }[a.kind];
  return {
    typeHash: kindHash,
    payload: keccak256(enc(['bytes32', ...fields[0]], [kindHash, ...fields[1]])),
  };
}

function oracleCallsHash(calls) {
  let x = hex32('00');
  for (const c of calls) {
    x = keccak256(
      enc(['bytes32', 'address', 'uint256', 'bytes32'], [x, c.target, c.value, keccak256(c.data)]),
    );
  }
  return x;
}

function oracleDigest(r, leaf) {
  const { typeHash: kindHash, payload } = oraclePayload(r.action);
  const domain = keccak256(
    enc(
      ['bytes32', 'uint256', 'address', 'bytes32'],
      [typeHash('DOMAIN'), r.chainId, r.account, r.root],
    ),
  );
  return keccak256(
    enc(
      ['bytes32', 'bytes32', 'bytes32', 'uint256', 'uint256', 'uint256', 'bytes32'],
      [typeHash('ACTION'), kindHash, domain, r.nonce, r.deadline, leaf, payload],
    ),
  );
}

test('type strings and their hashes are exactly the ones the contract uses', () => {
  for (const [key, [spelling, hash]] of Object.entries(TYPES)) {
    assert.equal(ethersId(spelling), hash, `${key}: the pinned hash is the pinned spelling's`);
    assert.equal(TYPE_STRINGS[key], spelling, key);
    assert.equal(toHex(T[key]), hash, key);
  }
  assert.deepEqual(Object.keys(T).sort(), Object.keys(TYPES).sort());
  assert.deepEqual(Object.keys(TYPE_STRINGS).sort(), Object.keys(TYPES).sort());
});

test('payloads and action digests of all seven kinds match the ethers encoding', () => {
  for (const [kind, action] of Object.entries(ACTIONS)) {
    const p = payloadOf(action);
    const o = oraclePayload(action);
    assert.equal(toHex(p.typehash), o.typeHash, kind);
    assert.equal(toHex(p.payload), o.payload, kind);
    for (const leaf of [0, 1023]) {
      assert.equal(
        toHex(actionDigest(request(action), leaf)),
        oracleDigest(request(action), leaf),
        kind,
      );
    }
  }
  assert.equal(payloadOf({ kind: 'transfer' }), null);
  assert.equal(payloadOf(null), null);
  assert.throws(() => actionDigest(request({ kind: 'nope' }), 0), {
    message: 'unknown action kind',
  });
  assert.throws(() => actionDigest(request(null), 0), { message: 'unknown action kind' });
});

test('calls hash, payees hash and domain separator edge values', () => {
  assert.equal(toHex(callsHash([])), hex32('00'));
  assert.equal(toHex(callsHash(ACTIONS.batch.calls)), oracleCallsHash(ACTIONS.batch.calls));
  assert.equal(toHex(payeesHash([])), keccak256('0x'));
  assert.equal(
    toHex(domainSeparator(4663n, C.toLowerCase(), fromHex(hex32('5e')))),
    toHex(domainSeparator(4663, C.toUpperCase().replace('0X', '0x'), hex32('5e'))),
  );
});

test('changing any one input changes the action digest', () => {
  const base = request(ACTIONS.grant);
  const d = toHex(actionDigest(base, 5));
  const changes = [
    { chainId: 1 },
    { account: A },
    { root: hex32('5f') },
    { nonce: 8 },
    { deadline: 1900000001 },
    { action: { ...ACTIONS.grant, agent: B } },
    { action: { ...ACTIONS.grant, token: A } },
    { action: { ...ACTIONS.grant, dailyCap: 123456790n } },
    { action: { ...ACTIONS.grant, endTime: 1956528001n } },
    { action: { ...ACTIONS.grant, payees: [A, C] } },
    { action: { ...ACTIONS.grant, payees: [C] } },
  ];
  for (const change of changes) {
    assert.notEqual(
      toHex(actionDigest({ ...base, ...change }, 5)),
      d,
      JSON.stringify(Object.keys(change)),
    );
  }
  assert.notEqual(toHex(actionDigest(base, 6)), d, 'leaf');
  assert.equal(toHex(actionDigest({ ...base, nextLeaf: 9 }, 5)), d, 'nextLeaf is not signed');
  const exec = request(ACTIONS.execute);
  const e = toHex(actionDigest(exec, 5));
  for (const change of [
    { target: A },
    { value: 1n },
    { data: '0xdeadbeef02' },
    { gasLimit: 200001n },
  ]) {
    assert.notEqual(
      toHex(actionDigest({ ...exec, action: { ...ACTIONS.execute, ...change } }, 5)),
      e,
    );
  }
});

const auth = {
  leaf: 1023,
  sig: Array.from({ length: 67 }, (_, i) => word(0x1000 + i)),
  path: Array.from({ length: 10 }, (_, i) => word(0x2000 + i)),
};
const AUTH = '(uint256,bytes32[67],bytes32[10])';
const RELAY = {
  execute: [
    `execute(address,uint256,bytes,uint256,uint256,${AUTH})`,
    (a) => [a.target, a.value, a.data, a.gasLimit],
  ],
  batch: [
    `executeBatch((address,uint256,bytes)[],uint256,uint256,${AUTH})`,
    (a) => [a.calls.map((c) => [c.target, c.value, c.data]), a.gasLimit],
  ],
  rotate: [`rotateRoot(bytes32,bytes32,uint256,${AUTH})`, (a) => [a.newRoot, a.newPubSeed]],
  guardians: [`setGuardians(address[3],uint256,${AUTH})`, (a) => [a.guardians]],
  grant: [
    `grantAllowance(address,address,uint256,uint256,address[],uint256,${AUTH})`,
    (a) => [a.agent, a.token, a.dailyCap, a.endTime, a.payees],
  ],
  revoke: [`revokeAllowance(address,address,uint256,${AUTH})`, (a) => [a.agent, a.token]],
  cancel: [`cancelRecovery(uint256,${AUTH})`, () => []],
};

test('relay calldata of all seven kinds matches ethers Interface.encodeFunctionData', () => {
  for (const [kind, action] of Object.entries(ACTIONS)) {
    const signed = { v: 1, request: request(action), ...auth, digest: hex32('00') };
    const [sig, args] = RELAY[kind];
    const iface = new Interface([`function ${sig}`]);
    const expected = iface.encodeFunctionData(sig.slice(0, sig.indexOf('(')), [
      ...args(action),
      signed.request.deadline,
      [auth.leaf, auth.sig, auth.path],
    ]);
    const got = relayCalldata(signed);
    assert.equal(got, expected, kind);
    // The authentication tuple closes every head section: words before it, then its 2,496 octets.
    const before = {
      execute: 5,
      batch: 3,
      rotate: 3,
      guardians: 4,
      grant: 6,
      revoke: 3,
      cancel: 1,
    }[kind];
    const authHex = toHex(encAuth(auth.leaf, auth.sig, auth.path)).slice(2);
    assert.equal(got.indexOf(authHex), 2 + 2 * (4 + 32 * before), kind);
  }
  const offsetWord = (kind) =>
    BigInt(
      '0x' +
        relayCalldata({ request: request(ACTIONS[kind]), ...auth })
          .slice(10, 10 + 64 * 5)
          .match(/.{64}/g)[{ execute: 2, batch: 0, grant: 4 }[kind]],
    );
  assert.equal(offsetWord('execute'), 2656n);
  assert.equal(offsetWord('batch'), 2592n);
  assert.equal(offsetWord('grant'), 2688n);
  assert.equal((relayCalldata({ request: request(ACTIONS.cancel), ...auth }).length - 2) / 2, 2532);
  assert.throws(() => relayCalldata({ request: request({ kind: 'nope' }), ...auth }), {
    message: 'unknown action kind',
  });
});

test('encoders: bytes padding, call arrays, auth shape, ERC-20 calls', () => {
  assert.equal(toHex(encBytes('0x')), word(0));
  assert.equal(encBytes(new Uint8Array(32)).length, 64);
  assert.equal(encBytes('0x' + '01'.repeat(33)).length, 32 + 64);
  assert.equal(
    toHex(encBytes('0x' + '01'.repeat(33))),
    enc(['bytes'], ['0x' + '01'.repeat(33)])
      .replace(word(32).slice(2), '')
      .replace(/^0x/, '0x'),
  );
  assert.equal(toHex(encCalls([])), word(0));
  const two = encCalls([
    { target: A, value: 1n, data: '0x01020304' },
    { target: B, value: 2n, data: '0x05060708' },
  ]);
  assert.equal(toHex(two.subarray(32, 64)), word(64));
  assert.equal(toHex(two.subarray(64, 96)), word(224));
  assert.equal(two.length, 96 + 2 * 160);
  assert.equal(
    encodeCall('f(bytes,uint256)', [dynamic(encBytes('0xaa')), encUint(3)]),
    new Interface(['function f(bytes,uint256)']).encodeFunctionData('f', ['0xaa', 3]),
  );
  assert.deepEqual(encAddress(C.toLowerCase()), encAddress(C.toUpperCase().replace('0X', '0x')));
  assert.equal(toHex(selectorOf('transfer(address,uint256)')), '0xa9059cbb');
  const erc20 = new Interface([
    'function transfer(address,uint256)',
    'function approve(address,uint256)',
  ]);
  assert.equal(
    erc20TransferData(C, 2n ** 256n - 1n),
    erc20.encodeFunctionData('transfer', [C, 2n ** 256n - 1n]),
  );
  assert.equal(erc20ApproveData(A, 0), erc20.encodeFunctionData('approve', [A, 0]));
  for (const [sig, path] of [
    [auth.sig.slice(1), auth.path],
    [auth.sig, [...auth.path, auth.path[0]]],
    [null, auth.path],
  ]) {
    assert.throws(() => encAuth(0, sig, path), { message: 'bad auth shape' });
  }
  assert.throws(() => encUint(-1n), { message: 'uint256 out of range' });
  assert.throws(() => encAddress('0x1234'), { message: 'bad address 0x1234' });
  assert.throws(() => encBytes('0x123'), { message: 'bad hex' });
});

test('the check code is the digest first eight digits in upper case, from text or octets', () => {
  const digest = '0x73592fd4' + 'ab'.repeat(28);
  assert.equal(checkCode(digest), '73592FD4');
  assert.equal(checkCode(fromHex(digest)), '73592FD4');
  assert.throws(() => checkCode('0x73592fd4'), /expected 32 bytes/);
});
