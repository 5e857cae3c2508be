// Benchmarks of the formats library's signing path and tree build, in Node and in Chromium:
//   node bench/sdk-bench.mjs               (add --node-only to skip Chromium)
// The Chromium tree figure runs the page's own background worker on the assembled page
// (node scripts/build-ui.mjs first). One figure a line, "name: value unit"; Chromium's figures
// carry the prefix "chromium_". Figures only: nothing here passes or fails.

import * as sdk from '../sdk/src/index.js';
import { printFigures as print } from './figures.js';
import { runSignBench } from './sdk-bench-body.js';

print(runSignBench(sdk));
{
  const start = performance.now();
  sdk.buildTree(sdk.randomBytes(32), { account: 0, generation: 0 });
  print([['tree_ms', (performance.now() - start).toFixed(0), 'ms']]);
}

if (!process.argv.includes('--node-only')) {
  const { launchBrowser, serveUi, uiBuilt } = await import('../tests/browser/harness.js');
  const { runBenchInChromium } = await import('./in-chromium.mjs');
  const browser = await launchBrowser();
  try {
    const rows = await runBenchInChromium(browser, 'bench/sdk-bench-body.js', 'runSignBench');
    print(rows, 'chromium_');

    if (uiBuilt) {
      const served = await serveUi();
      try {
        const built = await browser.newPage();
        await built.goto(served.url + 'index.html');
        const ms = await built.evaluate(async () => {
          const p = await import('./js/platform.js');
          const start = performance.now();
          await p.buildTree(crypto.getRandomValues(new Uint8Array(32)), 0, 0);
          return performance.now() - start;
        });
        print([['tree_worker_ms', ms.toFixed(0), 'ms']], 'chromium_');
      } finally {
        await served.close();
      }
    }
  } finally {
    await browser.close();
  }
}
