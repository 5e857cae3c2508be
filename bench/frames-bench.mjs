// Benchmarks of the QR transfer path and the recovery words, in Node and in Chromium:
//   node bench/frames-bench.mjs            (add --node-only to skip Chromium)
// One figure a line, "name: value unit"; Chromium's figures carry the prefix "chromium_".
// Figures only: nothing here passes or fails.

import * as sdk from '../sdk/src/index.js';
import { printFigures as print } from './figures.js';
import { runFramesBench } from './frames-bench-body.js';

print(await runFramesBench(sdk));

if (!process.argv.includes('--node-only')) {
  const { launchBrowser } = await import('../tests/browser/harness.js');
  const { runBenchInChromium } = await import('./in-chromium.mjs');
  const browser = await launchBrowser();
  try {
    const rows = await runBenchInChromium(browser, 'bench/frames-bench-body.js', 'runFramesBench');
    print(rows, 'chromium_');
  } finally {
    await browser.close();
  }
}
