// Shared steps of the Sign screen's browser tests: a vault made in Node (trees that are real for
// their first leaves, sealed with Node's own crypto), the built page opened on it and unlocked,
// requests and their frames, and reading the vault back from browser storage.

import { quickTree } from '../../ui/test/support/fake-platform.js';
import { nodeOpen, nodeSeal } from '../../ui/test/support/node-vault.js';
import { packRequest, toFrames, toHex } from '../../sdk/src/index.js';
import { openPage } from './harness.js';
import { waitRoute } from './gate-helpers.js';

/** No serious or critical accessibility violation on the settled screen. */
export { auditScreen as audit } from './gate-helpers.js';

export const PASSWORD = 'Correct horse 42!';
export const SEED = Uint8Array.from({ length: 32 }, (_, i) => (i * 7 + 3) & 0xff);
// The vault's key derivation is kept to the lowest count a vault may have: the tests unlock often.
const ITERATIONS = 1000;

/** The tree of an account generation as the vault stores it, and its public values. */
export function treeOf(account, generation) {
  const t = quickTree(SEED, account, generation);
  return { root: t.root, pubSeed: t.pubSeed, packed: Buffer.from(t.packed).toString('base64') };
}

/** An account record with the given trees (generations) and ledger. */
export function accountRecord(index, { gens = [0], generation = 0, ledger } = {}) {
  return {
    index,
    name: `Account ${index + 1}`,
    generation,
    trees: Object.fromEntries(gens.map((g) => [String(g), treeOf(index, g)])),
    ledger: ledger ?? { maxNonce: -1, gens: {}, history: [] },
  };
}

/** A vault document holding `accounts` (default: account 0 with its first tree). */
export function vaultDoc(accounts = [accountRecord(0)], settings = {}) {
  return {
    v: 1,
    seedHex: toHex(SEED).slice(2),
    createdAt: 1_800_000_000_000,
    settings: { network: 'robinhood', factory: '', implementation: '', ...settings },
    accounts,
  };
}

/** The vault as browser storage holds it: the Base64 of a blob sealed by Node. */
export const storedBlob = (doc) =>
  Buffer.from(nodeSeal(PASSWORD, doc, ITERATIONS)).toString('base64');

/** The document of the vault in browser storage, opened by Node. */
export async function vaultOnDisk(page) {
  const text = await page.evaluate(() => localStorage.getItem('quorvel.vault'));
  return JSON.parse(nodeOpen(Buffer.from(text, 'base64'), PASSWORD));
}

/**
 * The built page at 1,100 x 720 on a vault holding `doc`, unlocked through the unlock screen and
 * on the Sign screen. `options` go to `openPage` (viewport, reducedMotion, the browser `on`).
 */
export async function openSign(doc = vaultDoc(), options = {}) {
  const page = await openPage('', options);
  await page.evaluate((v) => localStorage.setItem('quorvel.vault', v), storedBlob(doc));
  await page.reload();
  await page.waitForSelector('#app[data-ready="1"]');
  await page.fill('input[name="vault-password"]', PASSWORD);
  await page.click('#unlock-go');
  await waitRoute(page, 'accounts');
  await page.click('#rail a[href="#/sign"]');
  await waitRoute(page, 'sign');
  return page;
}

/** A request for account 0's tree `generation`, valid for an hour, with fields replaced. */
export function request(over = {}, generation = 0) {
  return {
    v: 1,
    chainId: 4663,
    account: '0x' + '5a'.repeat(20),
    root: treeOf(0, generation).root,
    nonce: 1,
    nextLeaf: 0,
    deadline: Math.floor(Date.now() / 1000) + 3600,
    action: { kind: 'cancel' },
    ...over,
  };
}

/** The QR frames of a request's packed payload, `chunk` payload characters each. */
export const framesOf = (req, chunk) => toFrames(packRequest(req), chunk);

/** A request whose payload fills `count` frames of the default size (a batch with call data). */
export function requestOfFrames(count) {
  for (let n = 1; ; n += 8) {
    const req = request({
      action: {
        kind: 'batch',
        calls: [{ target: '0x' + '7e'.repeat(20), value: 0n, data: '0x' + 'ab'.repeat(n) }],
        gasLimit: 200_000n,
      },
    });
    const frames = framesOf(req);
    if (frames.length === count) return { req, frames };
  }
}

/** Pastes `text` into the Paste tab and reads it. */
export async function paste(page, text) {
  await page.click('.seg-tab[data-id="paste"]');
  await page.fill('#paste-box', text);
  await page.click('#paste-go');
}

/** Account 0's ledger on disk. */
export async function ledgerOnDisk(page) {
  return (await vaultOnDisk(page)).accounts[0].ledger;
}

/**
 * Serves the page's key-tree worker as one that answers with the trees `treeOf` gives for the
 * listed [account, generation] pairs, at once: the screens' tree builds take no time in the test.
 */
export async function quickTreeWorker(page, pairs) {
  const trees = Object.fromEntries(pairs.map(([a, g]) => [`${a}/${g}`, treeOf(a, g)]));
  const body = `const TREES = ${JSON.stringify(trees)};
self.onmessage = ({ data }) => {
  const t = TREES[data.account + '/' + data.generation];
  if (!t) { self.postMessage({ type: 'error', message: 'no such test tree' }); return; }
  const raw = atob(t.packed);
  const packed = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) packed[i] = raw.charCodeAt(i);
  self.postMessage({ type: 'progress', done: 512 });
  self.postMessage({ type: 'done', root: t.root, pubSeed: t.pubSeed, packed }, [packed.buffer]);
};`;
  await page.route('**/js/tree-worker.js', (route) =>
    route.fulfill({ contentType: 'text/javascript', body }),
  );
}

/** What the camera scanner says for each error name of the camera, as the user reads it. */
export const CAMERA_SENTENCES = Object.freeze({
  NotAllowedError:
    'Camera access was blocked. Allow it in the system settings, or use Paste or Open file instead.',
  NotFoundError: 'No camera found on this computer. Use Paste or Open file instead.',
  NotReadableError: 'The camera is in use by another program. Close it, or use Paste or Open file.',
  OverconstrainedError:
    'This camera cannot give a picture this app can read. Use Paste or Open file.',
});

/** The text of the newest toast of `kind` once one shows. */
export async function toastText(page, kind) {
  const toast = page.locator(`.toast-${kind}`).last();
  await toast.waitFor();
  return toast.textContent();
}

/**
 * The newest toast of a kind once one saying `text` has appeared (an older toast may still be on
 * screen when the action returns); on a timeout, whatever the newest one says, for the assertion.
 */
export async function toastAfter(page, kind, text) {
  await page
    .locator(`.toast-${kind}`, { hasText: text })
    .last()
    .waitFor({ timeout: 10_000 })
    .catch(() => {});
  return page.locator(`.toast-${kind}`).last().textContent();
}

/** The refusal on screen: its title and message. */
export async function refusalShown(page) {
  await page.waitForSelector('#refusal-msg');
  return {
    title: await page.textContent('.refusal-title'),
    message: await page.textContent('#refusal-msg'),
  };
}

/** Holds the sign button with the pointer until it confirms, then lets go. */
export async function holdToSign(page) {
  const box = await page.locator('#hold-sign').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  // Confirmed: the button is full, or already replaced by what came next.
  await page.waitForFunction(() => !document.querySelector('#hold-sign:not(.done)'));
  await page.mouse.up();
}
