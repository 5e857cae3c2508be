// Gas of one relay on the reference account contract, on a local chain (anvil):
//   node bench/relay-gas.mjs
// One figure a line, "name: value unit": the median of several relays of each kind on an account
// that has relayed before, to payees that hold ether already, so that first-write surcharges do
// not count. A signature's check costs more or less with its digest, hence the median.

import { printFigures } from './figures.js';
import {
  createAccount,
  openChain,
  relay,
  requestFor,
  seedOf,
  sign,
  testTree,
} from '../tests/online/chain-fixture.js';

const RUNS = 5;
const median = (values) => [...values].sort((a, b) => (a < b ? -1 : 1))[values.length >> 1];
const payee = (n) => `0x${(0xbe00 + n).toString(16).padStart(40, '0')}`;
const transfer = (to) => ({ target: to, value: 1000n, data: '0x' });

const chain = await openChain();
try {
  const seed = seedOf('bench');
  let tree = testTree(seed, { account: 0, generation: 0 }, 4 * RUNS + 2);
  const account = await createAccount(chain, tree);
  let leaf = 0;
  const relayed = async (action) =>
    (await relay(chain, sign(seed, tree, await requestFor(chain, account, action), leaf++)))
      .gasUsed;

  await relayed({
    kind: 'batch',
    calls: [0, 1, 2].map((n) => transfer(payee(n))),
    gasLimit: 500_000n,
  });
  const execute = [];
  const batch3 = [];
  for (let i = 0; i < RUNS; i++) {
    execute.push(await relayed({ kind: 'execute', ...transfer(payee(0)), gasLimit: 200_000n }));
    batch3.push(
      await relayed({
        kind: 'batch',
        calls: [0, 1, 2].map((n) => transfer(payee(n))),
        gasLimit: 500_000n,
      }),
    );
  }
  const rotate = [];
  for (let g = 1; g <= RUNS; g++) {
    const next = testTree(seed, { account: 0, generation: g }, 1);
    rotate.push(await relayed({ kind: 'rotate', newRoot: next.root, newPubSeed: next.pubSeed }));
    [tree, leaf] = [next, 0];
  }
  printFigures([
    ['relay_gas_execute', median(execute), 'gas'],
    ['relay_gas_batch3', median(batch3), 'gas'],
    ['relay_gas_rotate', median(rotate), 'gas'],
  ]);
} finally {
  await chain.close();
}
