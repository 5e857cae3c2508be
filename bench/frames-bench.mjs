// Benchmarks of the QR transfer path and the recovery words, in Node and in Chromium:
//   node bench/frames-bench.mjs            (add --node-only to skip Chromium)
// One figure a line, "name: value unit"; Chromium's figures carry the prefix "chromium_".
// Figures only: nothing here passes or fails.

import { fileURLToPath } from 'node:url';
import * as sdk from '../sdk/src/index.js';
import { runFramesBench } from './frames-bench-body.js';

const print = (rows, prefix = '') => {
  for (const [name, value, unit] of rows) console.log(`${prefix}${name}: ${value} ${unit}`);
};

print(await runFramesBench(sdk));

if (!process.argv.includes('--node-only')) {
  const esbuild = await import('esbuild');
  const { chromium } = await import('playwright-core');
  const here = (p) => fileURLToPath(new URL(p, import.meta.url));
  const bundle = await esbuild.build({
    stdin: {
      contents:
        "import * as sdk from './sdk/src/index.js';\n" +
        "import { runFramesBench } from './bench/frames-bench-body.js';\n" +
        'window.runBench = () => runFramesBench(sdk);\n',
      resolveDir: here('..'),
    },
    bundle: true,
    format: 'esm',
    write: false,
  });
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
  try {
    const page = await browser.newPage();
    // An https origin served from memory, so that WebCrypto is available as in the host.
    await page.route('**/*', (route) =>
      route.request().url() === 'https://quorvel.test/'
        ? route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>bench</title>' })
        : route.abort(),
    );
    await page.goto('https://quorvel.test/');
    await page.addScriptTag({ type: 'module', content: bundle.outputFiles[0].text });
    await page.waitForFunction(() => typeof window.runBench === 'function');
    print(await page.evaluate(() => window.runBench()), 'chromium_');
  } finally {
    await browser.close();
  }
}
