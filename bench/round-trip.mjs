// Seconds for one whole round trip on a local chain: the request made by `tavu nonce`, signed in
// the real program (the test build, under a display), the signed file relayed by `tavu relay`
// and mined. Run after the test build:
//   xvfb-run -a node bench/round-trip.mjs
// One figure a line, "name: value unit": the median of several round trips.

import { join } from 'node:path';

const root = new URL('..', import.meta.url).pathname;
process.env.QUORVEL_BINARY ??= join(root, 'build-test', 'quorvel');

const { printFigures } = await import('./figures.js');
const { openChain } = await import('../tests/online/chain-fixture.js');
const { createInDemo, signInProgram, storedTrees } = await import('../tests/host/page-steps.js');
const { PASSWORD, startRoundTrip } = await import('../tests/host/round-trip-fixture.js');

const RUNS = 5;
const send = {
  kind: 'execute',
  target: '0x00000000000000000000000000000000000f00d5',
  value: 10n ** 15n,
  data: '0x',
  gasLimit: 200_000n,
};

const chain = await openChain();
let trip;
try {
  trip = await startRoundTrip(chain);
  await createInDemo(trip.host, PASSWORD);
  const { 0: first } = await storedTrees(trip.host);
  const account = await trip.tavu('deploy', '--root', first.root, '--pub-seed', first.pubSeed);
  const action = trip.actionFile(send);
  const seconds = [];
  for (let i = 0; i < RUNS; i++) {
    const start = performance.now();
    const frames = await trip.tavu('nonce', account, '--action', action, '--no-qr');
    const { path } = await signInProgram(trip.host, frames);
    await trip.tavu('relay', path);
    seconds.push((performance.now() - start) / 1000);
  }
  seconds.sort((a, b) => a - b);
  printFigures([['round_trip_s', seconds[RUNS >> 1].toFixed(2), 's']]);
} finally {
  await trip?.close();
  await chain.close();
}
