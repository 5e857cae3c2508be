// Gas of one relay on the reference account contract, on a local chain (anvil):
//   node bench/relay-gas.mjs
// One figure a line, "name: value unit", for each kind of relay (an execute of 1 wei, a batch of
// three such calls, a rotation), on an account that has relayed before, to payees that hold ether
// already, so that first-write surcharges do not count:
// - `fit`: gas = base + per step x the signature's chain steps, fitted by least squares over
//   every relay of the kind (those below and as many with the plain deadline, for spread);
// - the median gas of the relays whose deadline `tavu nonce` chose (the cheapest of its window),
//   their median chain steps, the median call data floor (EIP-7623: 21,000 and 10 a token, a zero
//   octet one token and any other four; computed from each transaction's call data: the least
//   any transaction carrying it is charged), and the median ratio of gas to floor;
// - the same ratio with the plain deadline, 30 minutes from the chain's clock.

import { relayCalldata, verifySteps } from '../sdk/src/index.js';
import { printFigures } from './figures.js';
import { cheapestDeadline, WINDOW_MINUTES } from '../online/deadline.js';
import {
  calldataFloor,
  chainNow,
  createAccount,
  openChain,
  relay,
  requestFor,
  seedOf,
  sign,
  testTree,
} from '../tests/online/chain-fixture.js';

const RUNS = { execute: 21, batch3: 7, rotate: 7 };
const PLAIN = { execute: 7, batch3: 3, rotate: 3 };
const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
const payee = (n) => `0x${(0xbe00 + n).toString(16).padStart(40, '0')}`;
const transfer = (to) => ({ target: to, value: 1n, data: '0x' });
const batch = () => ({
  kind: 'batch',
  calls: [0, 1, 2].map((n) => transfer(payee(n))),
  gasLimit: 500_000n,
});

/** Least squares of gas over steps: [base, per step]. */
function fit(points) {
  const n = points.length;
  const mx = points.reduce((a, p) => a + p.steps, 0) / n;
  const my = points.reduce((a, p) => a + p.gas, 0) / n;
  const sxx = points.reduce((a, p) => a + (p.steps - mx) ** 2, 0);
  const slope = points.reduce((a, p) => a + (p.steps - mx) * (p.gas - my), 0) / sxx;
  return [my - slope * mx, slope];
}

const chain = await openChain();
try {
  const seed = seedOf('bench');
  const keys = RUNS.execute + PLAIN.execute + RUNS.batch3 + PLAIN.batch3 + 2;
  let tree = testTree(seed, { account: 0, generation: 0 }, keys);
  const account = await createAccount(chain, tree);
  let leaf = 0;
  // One relay: its gas, floor and steps; `choose` gives it the deadline tavu nonce chooses.
  const relayed = async (action, choose) => {
    const request = await requestFor(chain, account, action);
    if (choose) {
      const now = await chainNow(chain);
      const [from, to] = WINDOW_MINUTES;
      request.deadline = cheapestDeadline(request, now + from * 60, now + to * 60).deadline;
    } else {
      request.deadline = (await chainNow(chain)) + WINDOW_MINUTES[0] * 60;
    }
    const signed = sign(seed, tree, request, leaf++);
    const { gasUsed } = await relay(chain, signed);
    return {
      gas: Number(gasUsed),
      floor: Number(calldataFloor(relayCalldata(signed))),
      steps: Number(verifySteps(signed.digest)),
      chosen: choose,
    };
  };

  await relayed(batch(), false);
  const runs = { execute: [], batch3: [], rotate: [] };
  const actions = {
    execute: () => ({ kind: 'execute', ...transfer(payee(0)), gasLimit: 50_000n }),
    batch3: batch,
  };
  for (const kind of ['execute', 'batch3']) {
    for (let i = 0; i < RUNS[kind] + PLAIN[kind]; i++) {
      runs[kind].push(await relayed(actions[kind](), i < RUNS[kind]));
    }
  }
  for (let g = 1; g <= RUNS.rotate + PLAIN.rotate; g++) {
    const next = testTree(seed, { account: 0, generation: g }, 1);
    const action = { kind: 'rotate', newRoot: next.root, newPubSeed: next.pubSeed };
    runs.rotate.push(await relayed(action, g <= RUNS.rotate));
    [tree, leaf] = [next, 0];
  }
  printFigures(
    Object.entries(runs).flatMap(([kind, all]) => {
      const [base, perStep] = fit(all);
      const chosen = all.filter((r) => r.chosen);
      const plain = all.filter((r) => !r.chosen);
      const ratio = (list) => median(list.map((r) => r.gas / r.floor)).toFixed(3);
      return [
        [`relay_gas_${kind}_fit_base`, Math.round(base), 'gas'],
        [`relay_gas_${kind}_fit_per_step`, perStep.toFixed(1), 'gas'],
        [`relay_gas_${kind}`, median(chosen.map((r) => r.gas)), 'gas'],
        [`relay_gas_${kind}_steps`, median(chosen.map((r) => r.steps)), 'steps'],
        [`relay_gas_${kind}_floor`, median(chosen.map((r) => r.floor)), 'gas'],
        [`relay_gas_${kind}_ratio`, ratio(chosen), 'x'],
        [`relay_gas_${kind}_plain_ratio`, ratio(plain), 'x'],
      ];
    }),
  );
} finally {
  await chain.close();
}
