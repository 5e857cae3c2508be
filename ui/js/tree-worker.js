// The background worker that builds a key tree when the page runs outside the host, so the page
// stays responsive through the tens of seconds a whole tree takes in JavaScript. It receives one
// message { seed, account, generation } and answers with "progress" messages, then "done" (the
// packed octets handed over without copying) or "error".
import { buildTree, packTree, wipe } from './vendor/tavu-sdk.js';

const REPORT_EVERY = 8;

self.onmessage = (event) => {
  const { seed, account, generation } = event.data ?? {};
  try {
    let reported = 0;
    const tree = buildTree(seed, { account, generation }, (done) => {
      if (done - reported >= REPORT_EVERY || done === 1024) {
        reported = done;
        self.postMessage({ type: 'progress', done });
      }
    });
    const packed = packTree(tree);
    self.postMessage({ type: 'done', root: tree.root, pubSeed: tree.pubSeed, packed }, [
      packed.buffer,
    ]);
  } catch (failure) {
    self.postMessage({ type: 'error', message: failure?.message ?? String(failure) });
  } finally {
    // The worker's copy of the seed; the page keeps and wipes its own.
    if (seed instanceof Uint8Array) wipe(seed);
  }
};
