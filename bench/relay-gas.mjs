// Gas of one relay on the reference account contract, on a local chain (anvil):
//   node bench/relay-gas.mjs
// One figure a line, "name: value unit": the median of several relays of each kind on an account
// that has relayed before, to payees that hold ether already, so that first-write surcharges do
// not count; beside each, the call data floor of the same transaction (EIP-7623: 21,000 and 10
// a token, a zero octet one token and any other four), the least any transaction carrying that
// call data is charged, and the ratio of the two. A signature's check costs more or less with
// its digest, hence the median.

import { relayCalldata } from '../sdk/src/index.js';
import { printFigures } from './figures.js';
import {
  calldataFloor,
  createAccount,
  openChain,
  relay,
  requestFor,
  seedOf,
  sign,
  testTree,
} from '../tests/online/chain-fixture.js';

const RUNS = 7;
const median = (values) => [...values].sort((a, b) => (a < b ? -1 : 1))[values.length >> 1];
const payee = (n) => `0x${(0xbe00 + n).toString(16).padStart(40, '0')}`;
const transfer = (to) => ({ target: to, value: 1n, data: '0x' });

const chain = await openChain();
try {
  const seed = seedOf('bench');
  let tree = testTree(seed, { account: 0, generation: 0 }, 2 * RUNS + 2);
  const account = await createAccount(chain, tree);
  let leaf = 0;
  // The relay's gas used and its floor.
  const relayed = async (action) => {
    const signed = sign(seed, tree, await requestFor(chain, account, action), leaf++);
    const { gasUsed } = await relay(chain, signed);
    return [gasUsed, calldataFloor(relayCalldata(signed))];
  };
  const batch = () => ({
    kind: 'batch',
    calls: [0, 1, 2].map((n) => transfer(payee(n))),
    gasLimit: 500_000n,
  });

  await relayed(batch());
  const runs = { execute: [], batch3: [], rotate: [] };
  for (let i = 0; i < RUNS; i++) {
    runs.execute.push(await relayed({ kind: 'execute', ...transfer(payee(0)), gasLimit: 50_000n }));
    runs.batch3.push(await relayed(batch()));
  }
  for (let g = 1; g <= RUNS; g++) {
    const next = testTree(seed, { account: 0, generation: g }, 1);
    runs.rotate.push(
      await relayed({ kind: 'rotate', newRoot: next.root, newPubSeed: next.pubSeed }),
    );
    [tree, leaf] = [next, 0];
  }
  printFigures(
    Object.entries(runs).flatMap(([kind, pairs]) => {
      const used = median(pairs.map(([u]) => u));
      const floor = median(pairs.map(([, f]) => f));
      const ratio = median(pairs.map(([u, f]) => Number(u) / Number(f)));
      return [
        [`relay_gas_${kind}`, used, 'gas'],
        [`relay_gas_${kind}_floor`, floor, 'gas'],
        [`relay_gas_${kind}_ratio`, ratio.toFixed(3), 'x'],
      ];
    }),
  );
} finally {
  await chain.close();
}
