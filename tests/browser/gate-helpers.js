// Shared steps of the gate and Accounts browser tests: opening the built page in Chromium with a
// given window size and motion preference, walking the create flow, reading the page's session,
// saving screenshots as artefacts of the run, and the axe check of a screen.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { seedToWords } from '../../sdk/src/words.js';
import { openPage } from './harness.js';

const root = fileURLToPath(new URL('../..', import.meta.url));

/** The password the tests give every vault they make. */
export const PASSWORD = 'Correct horse 42!';

/** The seed a demo run outside the host starts from, as the create screen builds it. */
export const DEMO_SEED = new Uint8Array(
  Buffer.from('51756f7276656c2064656d6f20736565642c20666f726b206f6e6c792e2e2e21', 'hex'),
);

/** The 24 words of the demo seed. */
export const DEMO_WORDS = seedToWords(DEMO_SEED);

/** Where a screenshot of this run goes (the folder is not committed). */
export function artefact(name) {
  const path = join(root, 'artefacts', name);
  mkdirSync(dirname(path), { recursive: true });
  return path;
}

/**
 * A new page in its own context on the served build at `path`, `width` x `height`, with the
 * motion preference given; with `vault`, that stored vault text is put where the bridge keeps it
 * and the page loads again. Errors thrown in the page are collected in `page.errors`.
 */
export async function openGate(
  path = '',
  { width = 1100, height = 720, reducedMotion, vault } = {},
) {
  const page = await openPage(path, { viewport: { width, height }, reducedMotion });
  if (vault) {
    await page.evaluate((v) => localStorage.setItem('quorvel.vault', v), vault);
    await page.reload();
    await page.waitForSelector('#app[data-ready="1"]');
  }
  return page;
}

/** Closes a page and its context. */
export async function closePage(page) {
  await page.context().close();
}

/** The route on screen and the app's state attribute. */
export async function where(page) {
  return page.evaluate(() => ({
    route: document.getElementById('main').dataset.route,
    state: document.getElementById('app').dataset.state,
  }));
}

/** Waits until the main area shows `route`. */
export async function waitRoute(page, route) {
  await page.waitForFunction((r) => document.getElementById('main').dataset.route === r, route);
}

/** The check positions the create screen asks for, read from the input labels. */
export async function checkPositions(page) {
  const labels = await page.locator('.check-form label').allTextContents();
  return labels.map((t) => Number(t.replace('Word number ', '')));
}

/** The vault blob the bridge keeps in browser storage, or null. */
export async function storedVault(page) {
  return page.evaluate(() => localStorage.getItem('quorvel.vault'));
}

/**
 * Walks a demo run's create flow from the welcome screen through the password step with
 * `password`; the key build starts once this returns.
 */
export async function fillCreateFlow(page, password = PASSWORD) {
  await page.click('#welcome-create');
  await page.click('#words-next');
  const positions = await checkPositions(page);
  const inputs = page.locator('.check-form input');
  for (let i = 0; i < 3; i++) await inputs.nth(i).fill(DEMO_WORDS[positions[i] - 1]);
  await page.click('#check-next');
  await page.fill('input[name="new-password"]', password);
  await page.fill('input[name="confirm-password"]', password);
  await page.click('#password-next');
}

/**
 * Walks a demo run's create flow from the welcome screen to Accounts with `password`; returns
 * the stored vault text.
 */
export async function createDemoVault(page, password = PASSWORD) {
  await fillCreateFlow(page, password);
  await page.waitForSelector('#build-done', { timeout: 120_000 });
  await page.click('#build-done');
  await waitRoute(page, 'accounts');
  return storedVault(page);
}

/** Waits until no animation is under way (page entries, toasts), so the screen is where it stays. */
export function settle(page) {
  return page.waitForFunction(() =>
    document
      .getAnimations()
      .every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
  );
}

/**
 * Screenshots of the settled screen at 1,100 x 720 and at 1,000 px width, saved as
 * `<name>-1100.png` and `<name>-1000.png`; the window is 1,100 x 720 again afterwards. With
 * `bottom`, the main area (the one part of the page that scrolls) is scrolled to its end first.
 */
export async function shots(page, name, { bottom = false } = {}) {
  const end = () => bottom && page.evaluate(() => document.getElementById('main').scrollTo(0, 1e6));
  await settle(page);
  await end();
  await page.screenshot({ path: artefact(`${name}-1100.png`) });
  await page.setViewportSize({ width: 1000, height: 720 });
  await settle(page);
  await end();
  await page.screenshot({ path: artefact(`${name}-1000.png`) });
  await page.setViewportSize({ width: 1100, height: 720 });
}

const axeSource = createRequire(import.meta.url)('axe-core').source;

/**
 * Runs axe over the screen and its dialogs (the main area and the dialog root; the rail belongs
 * to the frame) once the page has settled, and fails on any serious or critical violation.
 */
export async function auditScreen(page, name) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(axeSource);
  await page.waitForFunction(() =>
    document
      .getAnimations()
      .every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
  );
  const result = await page.evaluate(() =>
    window.axe.run({ include: [['#main'], ['#modal-root']] }, { resultTypes: ['violations'] }),
  );
  const serious = result.violations.filter((v) => ['serious', 'critical'].includes(v.impact));
  assert.deepEqual(
    serious.map((v) => `${name}: ${v.id} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`),
    [],
  );
}
