// Runs a benchmark body in Chromium: the body is bundled with esbuild and loaded into a bare page
// on the fake https origin, so that WebCrypto is available as in the host.

import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { openFakeOrigin } from '../tests/browser/harness.js';

const root = fileURLToPath(new URL('..', import.meta.url));

/**
 * Bundles `source` (module code resolved from the repository root that sets window.runBench),
 * loads it in a new page of `browser` and resolves to the rows window.runBench() gives.
 */
export async function runBenchInChromium(browser, source) {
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
