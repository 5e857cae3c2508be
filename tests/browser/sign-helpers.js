// Shared steps of the Sign screen's browser tests: a vault made in Node (trees that are real for
// their first leaves, sealed with Node's own crypto), the built page opened on it and unlocked,
// requests and their frames, and reading the vault back from browser storage.

import { quickTree } from '../../ui/test/support/fake-platform.js';
import { nodeOpen, nodeSeal } from '../../ui/test/support/node-vault.js';
import { packRequest, toFrames, toHex } from '../../sdk/src/index.js';
import { openPage } from './harness.js';
import { waitRoute } from './gate-helpers.js';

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
 * on the Sign screen. `options` go to `openPage` (viewport, reducedMotion).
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

/** Pastes `text` into the Paste tab and reads it. */
export async function paste(page, text) {
  await page.click('.seg-tab[data-id="paste"]');
  await page.fill('#paste-box', text);
  await page.click('#paste-go');
}

/** The ledger record of account 0's tree `generation` on disk. */
export async function ledgerOnDisk(page, generation = 0) {
  const doc = await vaultOnDisk(page);
  return doc.accounts[0].ledger;
}
