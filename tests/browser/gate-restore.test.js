// The restore flow in Chromium: pasting (whole lists, numbered lists, into a later cell), the
// checksum status, words outside the list, suggestions driven by the keyboard, the password,
// keys-used and account-count rules, hostile text in every field, and the rebuild landing on
// Accounts, with one account or with three, each at the address its first tree gives.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { getAddress, getCreate2Address, keccak256, concat } from 'ethers';
import { NETWORKS, wordsToSeed } from '../../sdk/src/index.js';
import { buildTree } from '../../sdk/src/tree.js';
import { closeAll } from './harness.js';
import {
  DEMO_WORDS,
  PASSWORD,
  artefact,
  closePage,
  shots,
  openGate,
  storedVault,
  waitRoute,
} from './gate-helpers.js';

let page;

after(closeAll);

const cells = () =>
  page.evaluate(() => [...document.querySelectorAll('.rw-input')].map((c) => c.value));
const status = () => page.locator('.rw-status').textContent();
const continueDisabled = () => page.locator('#restore-next').isDisabled();

// Pastes through the real clipboard and the real key press, as a user would.
async function paste(cell, text) {
  await page.evaluate((t) => navigator.clipboard.writeText(t), text);
  await page.focus(`#rw-${cell}`);
  await page.keyboard.press('ControlOrMeta+V');
}

// Moves focus to a cell and lets the left cell's blur check (queued behind the focus) run.
async function moveTo(cell) {
  await page.focus(`#rw-${cell}`);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
}

async function freshRestore(path = '#/restore') {
  if (page) await closePage(page);
  page = await openGate(path);
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await waitRoute(page, 'restore');
}

describe('restore words', () => {
  before(() => freshRestore());
  after(async () => page && (await closePage(page)));

  test('the first screen: 24 labelled cells, focus in the first, status asks for the words', async () => {
    assert.equal(await page.locator('.rw-input').count(), 24);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'rw-0');
    assert.equal(await page.locator('#rw-9').getAttribute('aria-label'), 'Word 10');
    assert.equal(await page.locator('#rw-9').getAttribute('role'), 'combobox');
    assert.equal(await status(), 'Type or paste your 24 words.');
    assert.equal(await continueDisabled(), true);
    await shots(page, 'gate/restore-words');
  });

  const pastes = [
    {
      name: '24 words into the first cell fill every cell',
      cell: 0,
      text: DEMO_WORDS.join(' '),
      want: DEMO_WORDS,
    },
    {
      name: 'a numbered list leaves only the words',
      cell: 0,
      text: DEMO_WORDS.map((w, i) => `${i + 1}. ${w.toUpperCase()}`).join('\n'),
      want: DEMO_WORDS,
    },
    {
      name: '24 words into the tenth cell fill cells 10 to 24 with the first 15',
      cell: 9,
      text: DEMO_WORDS.join('\t'),
      want: [...Array(9).fill(''), ...DEMO_WORDS.slice(0, 15)],
    },
    {
      name: 'five words fill five cells and later cells keep their text',
      cell: 0,
      before: [...Array(9).fill(''), 'zoo'],
      text: DEMO_WORDS.slice(0, 5).join(' '),
      want: [...DEMO_WORDS.slice(0, 5), '', '', '', '', 'zoo', ...Array(14).fill('')],
    },
    {
      name: 'a single word goes in as a usual paste',
      cell: 2,
      before: ['fabric'],
      text: ' Problem ',
      want: ['fabric', '', ' Problem ', ...Array(21).fill('')],
    },
    {
      name: 'a numbered list with ")" into the tenth cell fills cells 10 to 24 with its first 15 words',
      cell: 9,
      text: DEMO_WORDS.map((w, i) => `${i + 1}) ${w}`).join('  '),
      want: [...Array(9).fill(''), ...DEMO_WORDS.slice(0, 15)],
    },
    {
      name: 'words separated by commas fill every cell',
      cell: 0,
      text: DEMO_WORDS.join(', '),
      want: DEMO_WORDS,
    },
    {
      name: 'semicolons, line breaks and numbers written against the words',
      cell: 0,
      text: DEMO_WORDS.map((w, i) => `${i + 1}.${w}`).join(';\r\n'),
      want: DEMO_WORDS,
    },
    {
      name: 'a numbered list on one line, commas after the words',
      cell: 0,
      text: DEMO_WORDS.map((w, i) => `${i + 1}: ${w},`).join(' '),
      want: DEMO_WORDS,
    },
  ];
  for (const c of pastes) {
    test(`paste: ${c.name}`, async () => {
      await page.evaluate(
        (before) =>
          document.querySelectorAll('.rw-input').forEach((el, i) => (el.value = before[i] ?? '')),
        c.before ?? [],
      );
      await paste(c.cell, c.text);
      assert.deepEqual(await cells(), c.want);
    });
  }

  test('all 24 right: checksum matches with the fingerprint, Continue enabled; a swap breaks the checksum; 23 give the count', async () => {
    await paste(0, DEMO_WORDS.join(' '));
    assert.match(await status(), /^Checksum matches\. Seed fingerprint [0-9A-F]{8}\.$/);
    assert.equal(await page.locator('.rw-status').getAttribute('class'), 'rw-status is-ok');
    assert.equal(await continueDisabled(), false);
    await shots(page, 'gate/restore-checksum-ok');

    const swapped = [...DEMO_WORDS];
    [swapped[3], swapped[4]] = [swapped[4], swapped[3]];
    await paste(0, swapped.join(' '));
    assert.equal(
      await status(),
      'The checksum does not match: a word is wrong or out of order. Check each word against your paper.',
    );
    assert.equal(await continueDisabled(), true);

    await page.fill('#rw-23', '');
    await moveTo(0);
    assert.equal(await status(), '23 of 24 words.');
    assert.equal(await continueDisabled(), true);
  });

  test('a word outside the list is flagged only after focus leaves its cell', async () => {
    await page.fill('#rw-23', '');
    await page.focus('#rw-22');
    await page.fill('#rw-22', 'zzzz');
    assert.equal(await page.locator('#rw-22').getAttribute('aria-invalid'), null);
    await page.keyboard.press('Tab');
    await page.waitForFunction(
      () => document.getElementById('rw-22').getAttribute('aria-invalid') === 'true',
    );
    // Marked by an icon and in words, not by the red border alone.
    assert.equal(await page.locator('#rw-22 ~ .rw-flag').isVisible(), true);
    assert.equal(await page.locator('#rw-21 ~ .rw-flag').isVisible(), false);
    assert.equal(await status(), '23 of 24 words. Word 23 is not in the word list.');
    await page.fill('#rw-23', DEMO_WORDS[23]);
    await moveTo(0);
    assert.equal(await status(), '"zzzz" is not in the word list.');
    await shots(page, 'gate/restore-bad-word');
  });

  test('suggestions: list order, arrows wrap, Enter accepts and moves on, Escape closes, Space skips ahead', async () => {
    await page.evaluate(() =>
      document.querySelectorAll('.rw-input').forEach((el) => (el.value = '')),
    );
    await page.focus('#rw-0');
    await page.keyboard.type('ab');
    const list = page.locator('#rw-list');
    assert.equal(await list.isVisible(), true);
    assert.deepEqual(await list.locator('[role="option"]').allTextContents(), [
      'abandon',
      'ability',
      'able',
      'about',
      'above',
      'absent',
    ]);
    assert.deepEqual(await list.locator('strong').allTextContents(), Array(6).fill('ab'));
    assert.equal(await page.locator('#rw-0').getAttribute('aria-expanded'), 'true');
    // Placed 4 px under the cell, at its left edge, at least as wide.
    const [cellBox, listBox] = [
      await page.locator('#rw-0').boundingBox(),
      await list.boundingBox(),
    ];
    assert.ok(Math.abs(listBox.y - (cellBox.y + cellBox.height + 4)) < 1.5);
    assert.ok(Math.abs(listBox.x - cellBox.x) < 40, 'the list starts under the cell');
    assert.ok(listBox.width >= cellBox.width - 40);
    await page.screenshot({ path: artefact('gate/restore-suggest-1100.png') });

    await page.keyboard.press('ArrowDown');
    assert.equal(await list.locator('.active').textContent(), 'ability');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.equal(await list.locator('.active').textContent(), 'absent');
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue('#rw-0'), 'absent');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'rw-1');
    assert.equal(await list.isHidden(), true);

    await page.keyboard.type('zo');
    assert.deepEqual(await list.locator('[role="option"]').allTextContents(), ['zone', 'zoo']);
    await page.keyboard.press('Escape');
    assert.equal(await list.isHidden(), true);
    assert.equal(await page.inputValue('#rw-1'), 'zo');
    // One match equal to what was typed closes the list.
    await page.keyboard.type('o');
    assert.equal(await list.isHidden(), true);
    await page.keyboard.press('Space');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'rw-2');
    assert.equal(await page.inputValue('#rw-1'), 'zoo');

    // A mouse press on a suggestion accepts it and keeps the keyboard in the cells.
    await page.keyboard.type('wor');
    await list.locator('[role="option"]', { hasText: 'world' }).click();
    assert.equal(await page.inputValue('#rw-2'), 'world');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'rw-3');
    // Tab accepts as well.
    await page.keyboard.type('fab');
    await page.keyboard.press('Tab');
    assert.equal(await page.inputValue('#rw-3'), 'fabric');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'rw-4');
    assert.deepEqual(page.errors, []);
  });

  test('hostile text in the cells: no exception, the messages of the screen, nothing stored', async () => {
    const junk = [
      'x'.repeat(10_000),
      '\u0000\u0001\u0002\ufffd\ud800',
      '🦊🔑',
      '\u05e9\u05dc\u05d5\u05dd \u202eabandon',
      '<img src=x onerror=alert(1)>',
    ];
    await page.evaluate(() =>
      document.querySelectorAll('.rw-input').forEach((el) => (el.value = '')),
    );
    await paste(0, junk[0]);
    await moveTo(5);
    // The cell keeps a few more letters than any listed word has, never the whole paste.
    assert.equal(await page.inputValue('#rw-0'), 'x'.repeat(24));
    assert.equal(await status(), '1 of 24 words. Word 1 is not in the word list.');
    assert.equal(await page.locator('#rw-0').getAttribute('aria-invalid'), 'true');
    const many = Array.from({ length: 24 }, (_, i) =>
      junk[i % junk.length].replace(/\s/g, '_'),
    ).join(' ');
    await paste(0, many);
    await moveTo(5);
    assert.match(await status(), /^".{1,24}" is not in the word list\.$/su);
    assert.equal(await continueDisabled(), true);
    assert.equal((await page.locator('img').count()) <= 2, true, 'no markup from the text');
    assert.equal(await storedVault(page), null);
    assert.deepEqual(page.errors, []);
  });
});

describe('restore to the end', () => {
  before(() => freshRestore());
  after(async () => page && (await closePage(page)));

  // Any text is a password: emoji, right-to-left text, control characters, ten thousand of them.
  const HOSTILE_PASSWORD = `🔑\u05e9\u05dc\u05d5\u05dd\u202e\u0001 ${'ж'.repeat(9_990)}`;

  test('password and account-count rules, then the rebuild opens Accounts with keys to pass over', async () => {
    await paste(0, DEMO_WORDS.join(' '));
    const fp = (await status()).match(/fingerprint ([0-9A-F]{8})/)[1];
    await page.focus('#rw-23');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#restore-password-next');
    assert.equal(await page.evaluate(() => document.activeElement.name), 'new-password');
    assert.equal(await page.locator('input[name="keys-used"]').count(), 0, 'no keys-used field');
    assert.match(await page.locator('#restore-pass-over').textContent(), /passes over 4 keys/);
    const count = page.locator('input[name="accounts-used"]');
    await page.fill('input[name="new-password"]', HOSTILE_PASSWORD);
    await page.fill('input[name="confirm-password"]', HOSTILE_PASSWORD);
    for (const bad of ['0', '101', '2.5', '-1', '١٢', '\u202e12', '7'.repeat(400)]) {
      await count.fill(bad);
      await page.click('#restore-password-next');
      assert.match(
        await page.locator('.field-error:not([hidden])').first().textContent(),
        /Enter a whole number of accounts from 1 to 100\./,
        bad,
      );
    }
    assert.equal(await storedVault(page), null);
    await shots(page, 'gate/restore-password');
    await count.fill(' 1 ');
    // The accounts live on the fork: chosen here, their address shows as soon as they open.
    assert.equal(await page.inputValue('#restore-network'), 'robinhood');
    await page.selectOption('#restore-network', 'fork');
    await page.click('#restore-password-next');
    await page.waitForSelector('#build-done', { timeout: 120_000 });
    assert.equal(await page.locator('h1').textContent(), 'Rebuilding your keys.');
    assert.match(
      await page.locator('.build-status').textContent(),
      /Addresses are shown for Local fork \(test only\); Settings, Network changes it\.$/,
    );
    await page.click('#build-done');
    await waitRoute(page, 'accounts');
    assert.equal(await page.locator('.seed-fp').textContent(), fp);
    assert.match(await page.locator('#acct-address').textContent(), /^0x[0-9a-fA-F]{40}$/);
    // The restored tree's first signing passes over four keys: the next key is #4.
    assert.equal(await page.locator('#keys-left').textContent(), '1,020');
    assert.match(await page.locator('.kv').first().textContent(), /#4 \(4 used or skipped\)/);
    // The vault opens again with that password after locking.
    await page.click('#rail button[aria-label="Lock now"]');
    await waitRoute(page, 'unlock');
    await page.fill('input[name="vault-password"]', HOSTILE_PASSWORD);
    await page.click('#unlock-go');
    await waitRoute(page, 'accounts');
    assert.deepEqual(page.errors, []);
  });
});

describe('restore of a seed with three accounts', () => {
  before(() => freshRestore('?demo#/restore'));
  after(async () => page && (await closePage(page)));

  // The address the fork's factory gives a first tree, by CREATE2 written out here with ethers
  // (the minimal proxy's creation code around the implementation, the salt over root and seed).
  const FORK = NETWORKS.find((n) => n.id === 'fork');
  const addressFor = ({ root, pubSeed }) =>
    getCreate2Address(
      getAddress(FORK.factory),
      keccak256(concat([root, pubSeed])),
      keccak256(
        concat([
          '0x3d602d80600a3d3981f3363d3d373d3d3d363d73',
          FORK.implementation,
          '0x5af43d82803e903d91602b57fd5bf3',
        ]),
      ),
    );

  test('the count is asked with the password: 0, 1,000 and other text get a field message; 3 brings back three accounts at their addresses', async () => {
    await paste(0, DEMO_WORDS.join(' '));
    await page.click('#restore-next');
    const count = page.locator('input[name="accounts-used"]');
    assert.equal(await count.inputValue(), '1');
    await page.fill('input[name="new-password"]', PASSWORD);
    await page.fill('input[name="confirm-password"]', PASSWORD);
    const countErr = page.locator('.field-error').nth(2);
    for (const bad of ['0', '1000', '101', '', '2.5', '-1', '٣', 'three']) {
      await count.fill(bad);
      await page.click('#restore-password-next');
      assert.equal(
        await countErr.textContent(),
        'Enter a whole number of accounts from 1 to 100.',
        JSON.stringify(bad),
      );
    }
    assert.equal(await storedVault(page), null);
    await count.fill(' 3 ');
    await shots(page, 'gate/restore-accounts');
    // Accounts 2 and 3 of the seed, built here by the formats library while the page builds its.
    const seed = wordsToSeed(DEMO_WORDS);
    await page.click('#restore-password-next');
    assert.equal(await page.locator('#build-which').textContent(), 'Account 1 of 3');
    const expected = [1, 2].map((account) => buildTree(seed, { account, generation: 0 }));
    await page.waitForFunction(
      () => document.getElementById('build-which').textContent === 'Account 3 of 3',
      null,
      { timeout: 120_000 },
    );
    await page.waitForSelector('#build-done', { timeout: 120_000 });
    assert.equal(await page.locator('#build-which').textContent(), '3 accounts rebuilt');
    assert.match(
      await page.locator('.build-status').textContent(),
      /\. Tree roots of all 3 accounts stored in your vault\. Addresses are shown for Local fork \(test only\); Settings, Network changes it\.$/,
    );
    await page.screenshot({ path: artefact('gate/restore-three-done-1100.png') });
    await page.click('#build-done');
    await waitRoute(page, 'accounts');
    assert.equal(
      await page.locator('#restored-note').textContent(),
      'Accounts 1 to 3 were rebuilt from your words. If you used more, "New account" brings back the next one, with the same address as before.',
    );
    assert.deepEqual(await page.locator('.acct-tabs [role="tab"]').allTextContents(), [
      'Account 1',
      'Account 2',
      'Account 3',
    ]);
    const stored = await page.evaluate(async () =>
      (await import('/js/state.js')).accounts().map((a) => ({
        index: a.index,
        generation: a.generation,
        root: a.trees['0'].root,
        pubSeed: a.trees['0'].pubSeed,
        trees: Object.keys(a.trees),
      })),
    );
    assert.deepEqual(
      stored.slice(1).map((a) => [a.root, a.pubSeed]),
      expected.map((t) => [t.root, t.pubSeed]),
    );
    assert.deepEqual(
      stored.map((a) => [a.index, a.generation, a.trees]),
      [0, 1, 2].map((i) => [i, 0, ['0']]),
    );
    for (const [i, acc] of stored.entries()) {
      await page.click(`.acct-tabs [role="tab"]:nth-child(${i + 1})`);
      await page.waitForFunction(
        (name) => document.getElementById('acct-name').textContent === name,
        `Account ${i + 1}`,
      );
      assert.equal(await page.locator('#acct-address').textContent(), addressFor(acc));
    }
    assert.deepEqual(page.errors, []);
  });
});
