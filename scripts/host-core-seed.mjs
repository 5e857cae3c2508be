// Searches whole core files of the real program (gcore) for the seed after a key tree was built
// and after the page locked, and prints the places found as figures ("name: value unit"):
//   seed_copies_in_host_core         every place, the web view's own request buffers included
//   seed_copies_in_host_core_own     the places outside those buffers, which the host could wipe
// Run under a display, with QUORVEL_BINARY naming the test build (scripts/test-slow does both).
import { seedCopiesInHost } from '../tests/host/seed-copies.js';

const { afterBuild, afterLock } = await seedCopiesInHost({ whole: true });
const worst = (pick) => Math.max(pick(afterBuild).length, pick(afterLock).length);
console.log(`seed_copies_in_host_core: ${worst((p) => p)} count`);
console.log(
  `seed_copies_in_host_core_own: ${worst((p) => p.filter((x) => !x.inWebViewRequest))} count`,
);
