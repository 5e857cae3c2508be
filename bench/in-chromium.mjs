// Runs a benchmark body in Chromium: the body and the formats library are bundled with esbuild
// and loaded into a bare page on the fake https origin, so that WebCrypto is there as in the host.

import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { openFakeOrigin } from '../tests/browser/harness.js';

const root = fileURLToPath(new URL('..', import.meta.url));

/**
 * Bundles the benchmark body `body` (a path from the repository root) with the formats library,
 * loads it in a new page of `browser` and resolves to the rows its export `fn(sdk)` gives there.
 */
export async function runBenchInChromium(browser, body, fn) {
  const source =
    "import * as sdk from './sdk/src/index.js';\n" +
    `import { ${fn} } from './${body}';\n` +
    `window.runBench = () => ${fn}(sdk);\n`;
  const bundle = await esbuild.build({
    stdin: { contents: source, resolveDir: root },
    bundle: true,
    format: 'esm',
    write: false,
  });
  const page = await browser.newPage();
  await openFakeOrigin(page, {
    files: { '/': ['text/html', '<!doctype html><title>bench</title>'] },
  });
  await page.addScriptTag({ type: 'module', content: bundle.outputFiles[0].text });
  await page.waitForFunction(() => typeof window.runBench === 'function');
  return page.evaluate(() => window.runBench());
}
