// Accounts in Chromium on the built page: the key meter read back from the canvas pixels at
// several fill levels, the level chips and notes, the tooltip, history and tree panels with their
// copy buttons, "New account" however its dialog is closed, two rotations, the notice of the one
// waiting and of the one signed until a request under the new tree follows it, the address with
// its network against an independent CREATE2 computation, the account QR code and the account
// card's animated code read by a real QR decoder, the card's file, and the meter explored from
// the keyboard.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { getCreate2Address, keccak256, concat, getAddress } from 'ethers';
import jsQR from 'jsqr';
import { PNG } from 'pngjs';
import { readFileSync } from 'node:fs';
import { readCard, toJson } from '../../sdk/src/index.js';
import { closeAll } from './harness.js';
import { holdToSign, toastAfter } from './sign-helpers.js';
import {
  artefact,
  shots,
  closePage,
  createDemoVault,
  openGate,
  settle,
  waitRoute,
} from './gate-helpers.js';

let page;

before(async () => {
  page = await openGate('?demo');
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await createDemoVault(page);
});
after(async () => {
  if (page) await closePage(page);
  await closeAll();
});

// Changes the open vault through the page's own session (the transform runs in the page), then
// redraws Accounts by clicking its active rail entry, as a user would.
async function withVault(transform, arg) {
  await page.evaluate(transform, arg);
  await redraw();
}

async function redraw() {
  await page.click('#rail a[href="#/accounts"]');
  await waitRoute(page, 'accounts');
  await page.waitForSelector('#acct-name');
}

// Sets account 0's ledger: the chain reported `next` as its next key, with optional history.
const setNext = (next, extra = {}) =>
  withVault(
    async (a) => {
      const state = await import('/js/state.js');
      await state.mutate((doc) => ({
        ...doc,
        accounts: doc.accounts.map((acc, i) =>
          i === 0
            ? {
                ...acc,
                ledger: {
                  maxNonce: a.maxNonce ?? -1,
                  gens: { 0: { used: [], maxLeaf: -1, seenNext: a.next } },
                  history: a.history ?? [],
                },
              }
            : acc,
        ),
      }));
    },
    { next, ...extra },
  );

// The colour at the centre of key i's cell, and whether an amber pixel lies on the cell's edge.
async function meterPixels(keys) {
  return page.evaluate((list) => {
    const canvas = document.querySelector('.km-canvas');
    const ctx = canvas.getContext('2d');
    const size = parseFloat(canvas.style.width);
    const d = canvas.width / size;
    const gap = Math.max(1.5, size / 150);
    const cell = (size - 31 * gap) / 32;
    const out = {};
    for (const i of list) {
      const x = (i % 32) * (cell + gap);
      const y = Math.floor(i / 32) * (cell + gap);
      const c = ctx.getImageData(
        Math.floor((x + cell / 2) * d),
        Math.floor((y + cell / 2) * d),
        1,
        1,
      ).data;
      const edge = ctx.getImageData(
        Math.floor(x * d),
        Math.floor(y * d),
        Math.ceil(cell * d),
        Math.ceil(cell * d),
      ).data;
      let amber = false;
      for (let p = 0; p < edge.length; p += 4) {
        if (
          Math.abs(edge[p] - 246) < 20 &&
          Math.abs(edge[p + 1] - 196) < 24 &&
          Math.abs(edge[p + 2] - 142) < 30 &&
          edge[p + 3] > 150
        )
          amber = true;
      }
      out[i] = { rgba: [...c], amber };
    }
    return out;
  }, keys);
}

const isEmber = ([r, g, b, a]) => r > 240 && g > 70 && g < 110 && b < 50 && a > 240;
// Faint pearl read back from the canvas: at low alpha the colour channels lose precision.
const isFaintPearl =
  (alpha) =>
  ([r, g, b, a]) =>
    r > 215 && g > 195 && b > 180 && Math.abs(a - alpha * 255) <= 3;
const isUsed = isFaintPearl(0.16);
const isUnused = isFaintPearl(0.045);

describe('key meter and key counts', () => {
  const cases = [
    {
      left: 1024,
      next: 0,
      level: 'ok',
      chip: null,
      note: 'One key is kept back for moving to a fresh tree.',
      nextText: '#0 (0 used or skipped)',
    },
    {
      left: 100,
      next: 924,
      level: 'warn',
      chip: 'Rotate soon',
      note: 'Plan a rotation soon, before the tree runs low.',
      nextText: '#924 (924 used or skipped)',
    },
    {
      left: 20,
      next: 1004,
      level: 'hard',
      chip: 'Rotate now',
      note: 'Rotate now, while a key besides the last is left: a rotation signed with the last key that expires leaves only the guardians able to move the account.',
      nextText: '#1004 (1,004 used or skipped)',
    },
    {
      left: 1,
      next: 1023,
      level: 'out',
      chip: 'Rotate only',
      note: 'Only the reserved key is left. It signs one rotation and nothing else: relay that rotation before its deadline, or only the guardians can move the account.',
      nextText: '#1023 (1,023 used or skipped)',
    },
    {
      left: 0,
      next: 1024,
      level: 'out',
      chip: 'Rotate only',
      note: 'Every key of this tree is used, the last by a rotation. Once that rotation is relayed, the next request moves the account to its new tree; if it expired, only the guardians can move the account.',
      nextText: 'none',
    },
  ];
  for (const c of cases) {
    test(`${c.left} keys left`, async () => {
      await setNext(c.next);
      assert.equal(await page.locator('#keys-left').textContent(), c.left.toLocaleString('en-US'));
      assert.equal(await page.locator('#level-note').textContent(), c.note);
      const chip = page.locator('#level-chip');
      if (c.chip) {
        assert.equal(await chip.textContent(), c.chip);
        assert.equal(await chip.getAttribute('data-level'), c.level);
      } else {
        assert.equal(await chip.count(), 0);
      }
      const kv = await page.locator('.acct-numbers .kv dd').allTextContents();
      assert.deepEqual(kv, [c.nextText, 'Nothing signed here yet']);
      assert.equal(
        await page.locator('.km-canvas').getAttribute('aria-label'),
        `${c.left.toLocaleString('en-US')} of 1,024 keys left. ${c.next} keys used, next key number ${c.next}.`,
      );

      // Cells next to the glowing key take some of its glow, so the probes keep away from it.
      const probe = [0, 4, 511, 1020, 1023, Math.min(c.next, 1023)];
      const px = await meterPixels(probe);
      for (const i of probe) {
        const { rgba, amber } = px[i];
        if (i === c.next) assert.ok(isEmber(rgba), `key ${i} is the next key in ember: ${rgba}`);
        else if (i < c.next) assert.ok(isUsed(rgba), `key ${i} is used: ${rgba}`);
        else if (i !== 1023) assert.ok(isUnused(rgba), `key ${i} is still to come: ${rgba}`);
        if (i === 1023)
          assert.equal(amber, c.next < 1023, `amber outline on key 1023 with next ${c.next}`);
      }
      if (c.next === 1024) {
        // Nothing glows when every key is used.
        const all = await meterPixels([...Array(1024).keys()]);
        assert.ok(Object.values(all).every((p) => isUsed(p.rgba)));
      }
      await page.screenshot({ path: artefact(`accounts/meter-${c.left}-left-1100.png`) });
    });
  }

  test('layout: meter column beside the numbers at both widths, lower panels side by side then stacked', async () => {
    const measure = () =>
      page.evaluate(() => {
        const box = (sel) => document.querySelector(sel).getBoundingClientRect();
        const canvas = document.querySelector('.km-canvas');
        return {
          meterCol: box('.meter-col').width,
          canvas: [box('.km-canvas').width, canvas.width / devicePixelRatio],
          numbersBeside: box('.acct-numbers').left >= box('.meter-col').right,
          big: parseFloat(getComputedStyle(document.getElementById('keys-left')).fontSize),
          lowerSideBySide: box('.tree-panel').top === box('.history-panel').top,
        };
      });
    const wide = await measure();
    assert.deepEqual(wide, {
      meterCol: 318,
      canvas: [280, 280],
      numbersBeside: true,
      big: 76,
      lowerSideBySide: true,
    });
    await page.setViewportSize({ width: 1000, height: 720 });
    const narrow = await measure();
    await page.setViewportSize({ width: 1100, height: 720 });
    assert.deepEqual(narrow, { ...wide, lowerSideBySide: false });
  });

  test('hovering a cell names the key and its state; leaving hides the tooltip', async () => {
    await setNext(5);
    const box = await page.locator('.km-canvas').boundingBox();
    const at = (i) => ({
      x: box.x + ((i % 32) + 0.5) * (box.width / 32),
      y: box.y + (Math.floor(i / 32) + 0.5) * (box.height / 32),
    });
    const tip = page.locator('.km-tip');
    for (const [i, text] of [
      [1023, 'Key 1023  kept for rotate'],
      [3, 'Key 3  used'],
      [5, 'Key 5  next'],
      [40, 'Key 40  unused'],
    ]) {
      await page.mouse.move(at(i).x, at(i).y);
      assert.equal(await tip.textContent(), text);
      assert.equal(await tip.isVisible(), true);
    }
    await page.screenshot({ path: artefact('accounts/meter-tooltip-1100.png') });
    // The tooltip stays inside the meter on the right.
    const tipBox = await tip.boundingBox();
    const meterBox = await page.locator('.keymeter').boundingBox();
    assert.ok(tipBox.x <= meterBox.x + meterBox.width - 120 + 1);
    await page.mouse.move(box.x - 60, box.y - 60);
    assert.equal(await tip.isHidden(), true);
  });

  test('from the keyboard: Tab reaches the meter, arrows move a cursor, each key read as the tooltip says', async () => {
    await setNext(12);
    const meter = page.locator('.km-canvas');
    const read = async () => ({
      spoken: await meter.getAttribute('aria-valuetext'),
      tip: await page.locator('.km-tip').textContent(),
      tipShown: await page.locator('.km-tip').isVisible(),
    });
    // The meter is a stop in the Tab order, between the QR button and the account's buttons.
    await page.focus('#show-qr');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.className), 'km-canvas');
    assert.deepEqual(await read(), { spoken: 'Key 12, next', tip: 'Key 12  next', tipShown: true });
    for (const [key, spoken] of [
      ['ArrowLeft', 'Key 11, used'],
      ['ArrowDown', 'Key 43, unused'],
      ['ArrowUp', 'Key 11, used'],
      ['End', 'Key 1023, kept for rotate'],
      ['ArrowRight', 'Key 1023, kept for rotate'],
      ['ArrowDown', 'Key 1023, kept for rotate'],
      ['Home', 'Key 0, used'],
      ['ArrowUp', 'Key 0, used'],
    ]) {
      await page.keyboard.press(key);
      const got = await read();
      assert.equal(got.spoken, spoken, key);
      assert.equal(got.tip, spoken.replace(', ', '  '), key);
    }
    assert.equal(await meter.getAttribute('aria-valuenow'), '0');
    assert.equal(await meter.getAttribute('role'), 'slider');
    // The cursor is drawn on the canvas: key 0's cell now carries a pearl outline.
    assert.ok(
      await page.evaluate(() => {
        const c = document.querySelector('.km-canvas');
        const d = c.width / parseFloat(c.style.width);
        const px = c.getContext('2d').getImageData(0, Math.round(4 * d), 1, 1).data;
        return px[0] > 240 && px[1] > 220 && px[2] > 200 && px[3] > 200;
      }),
    );
    await page.screenshot({ path: artefact('accounts/meter-keyboard-1100.png') });
    await page.keyboard.press('Tab');
    assert.equal(await page.locator('.km-tip').isHidden(), true);
  });

  test('the pulse loop stops once the meter has left the page; with reduced motion it never runs', async () => {
    await page.evaluate(() => {
      window.__meter = document.querySelector('.keymeter');
    });
    assert.equal(await page.evaluate(() => window.__meter.isRunning()), true);
    await page.click('#rail a[href="#/help"]');
    await waitRoute(page, 'help');
    await page.waitForFunction(() => window.__meter.isRunning() === false, null, {
      timeout: 10_000,
    });
    await redraw();

    await page.emulateMedia({ reducedMotion: 'reduce' });
    await redraw();
    assert.equal(await page.evaluate(() => document.querySelector('.keymeter').isRunning()), false);
    await page.emulateMedia({ reducedMotion: 'no-preference' });
  });
});

describe('history and tree panels', () => {
  test('rows newest first, at most six, with the nonce, key and tree; the tree panel', async () => {
    const now = Date.now();
    const history = Array.from({ length: 8 }, (_, k) => ({
      at: now - (k + 1) * 7_200_000,
      nonce: 8 - k,
      leaf: 7 - k,
      generation: 0,
      kind: 'execute',
      title: `Call number ${8 - k}`,
      digest: `0x${'ab'.repeat(32)}`,
      detail: null,
    }));
    await setNext(8, { history, maxNonce: 8 });
    const rows = page.locator('.history-row');
    assert.equal(await rows.count(), 6);
    assert.equal(await rows.nth(0).locator('.history-title').textContent(), 'Call number 8');
    assert.equal(await rows.nth(0).locator('.history-time').textContent(), '2 h ago');
    assert.match(
      await rows.nth(0).locator('.history-time').getAttribute('title'),
      /^\d{4}-\d\d-\d\d \d\d:\d\d UTC$/,
    );
    assert.equal(
      await rows.nth(0).locator('.history-sub').textContent(),
      'nonce 8  key #7  tree 0',
    );
    assert.deepEqual(await page.locator('.acct-numbers .kv dd').allTextContents(), [
      '#8 (8 used or skipped)',
      'Last signed nonce 8',
    ]);
    await shots(page, 'accounts/history', { bottom: true });

    const tree = await page.locator('.tree-panel dd').allTextContents();
    const doc = await page.evaluate(async () => (await import('/js/state.js')).accounts()[0]);
    assert.deepEqual(tree, [doc.trees['0'].root, doc.trees['0'].pubSeed, '0', '1']);
    // Nobody types 64 hexadecimal digits: each long value has its copy button.
    for (const [label, value, said] of [
      ['Copy tree root', doc.trees['0'].root, 'Tree root copied'],
      ['Copy public seed', doc.trees['0'].pubSeed, 'Public seed copied'],
    ]) {
      await page.click(`.tree-panel button[aria-label="${label}"]`);
      assert.equal(await toastAfter(page, 'ok', said), said);
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), value);
    }

    await setNext(0);
    assert.equal(
      await page.locator('.history-panel .empty-title').textContent(),
      'Nothing signed yet.',
    );
    await page.click('.history-panel button');
    await waitRoute(page, 'sign');
    await redraw();
  });
});

describe('address and QR code', () => {
  test('a demo run is on the fork: the address equals an independent CREATE2 computation and shows its network; on the default network it is not live', async () => {
    const shown = await page.locator('#acct-address').textContent();
    const acc = await page.evaluate(async () => (await import('/js/state.js')).accounts()[0]);
    const factory = '0x57eac0d8082989e22e75ccb8be8df6246d9ff97f';
    const implementation = '0xd513701422C127e8B6762C77FE9268156e1F7b71';
    const initCode = concat([
      '0x3d602d80600a3d3981f3363d3d373d3d3d363d73',
      implementation,
      '0x5af43d82803e903d91602b57fd5bf3',
    ]);
    const salt = keccak256(concat([acc.trees['0'].root, acc.trees['0'].pubSeed]));
    const expected = getCreate2Address(getAddress(factory), salt, keccak256(initCode));
    assert.equal(shown, expected);
    assert.equal(
      await page.locator('.acct-panel .acct-network').textContent(),
      'Local fork (test only), chain id 4663test network',
    );
    assert.equal(await page.locator('.acct-panel .net-test').textContent(), 'test network');
    // The fingerprint chip has a name of its own, not only a tooltip.
    assert.equal(
      await page.locator('#acct-fingerprint').textContent(),
      `Seed fingerprint ${await page.locator('.seed-fp').textContent()}`,
    );
    await shots(page, 'accounts/fork');

    // The QR dialog: a real decoder reads the address back from the pixels; the network is
    // named under it, and focus rests on the dialog itself, which has nothing to press.
    await page.click('#show-qr');
    const dialog = page.locator('[role="dialog"]');
    await page.waitForSelector('.scrim.in');
    assert.equal(await dialog.getAttribute('aria-label'), 'Account 1');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('role')), 'dialog');
    assert.equal(
      await dialog.locator('.qr-static').getAttribute('aria-label'),
      'QR code of the address of Account 1',
    );
    assert.equal(
      await dialog.locator('.acct-network').textContent(),
      'Local fork (test only), chain id 4663test network',
    );
    assert.ok((await dialog.locator('.qr-static').boundingBox()).width <= 280);
    const shot = PNG.sync.read(await dialog.locator('.qr-static').screenshot());
    const code = jsQR(new Uint8ClampedArray(shot.data), shot.width, shot.height, {
      inversionAttempts: 'dontInvert',
    });
    assert.equal(code?.data, expected);
    await page.screenshot({ path: artefact('accounts/qr-1100.png') });
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('[role="dialog"]'));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'show-qr');

    await page.evaluate(async () =>
      (await import('/js/state.js')).saveSettings({ network: 'robinhood' }),
    );
    await redraw();
    assert.equal(await page.locator('#acct-address').count(), 0);
    assert.equal(await page.locator('.acct-network').count(), 0);
    assert.equal(
      await page.locator('#acct-not-live').textContent(),
      'Robinhood Chain: not live yet. The address appears once a network with a factory is chosen.',
    );
    await shots(page, 'accounts/not-live');
    await page.evaluate(async () =>
      (await import('/js/state.js')).saveSettings({ network: 'fork' }),
    );
    await redraw();
  });
});

describe('account card', () => {
  // The texts of every frame of the card's animated code, each read from the screen's pixels by
  // a real QR decoder, stepping through the frames with "Next frame".
  async function framesFromPixels(dialog) {
    const count = () => dialog.locator('.qr-count').textContent();
    const total = Number((await count()).split(' / ')[1]);
    const texts = [];
    // Paused first, so that the loop cannot move on between two readings; then as many presses
    // of "Next frame" as there are frames show each one.
    if ((await dialog.locator('.qr-play').textContent()) === 'Pause') {
      await dialog.locator('.qr-play').click();
    }
    for (let i = 0; i < total; i++) {
      if (total > 1) {
        const before = await count();
        await dialog.locator('button[aria-label="Next frame"]').click();
        await page.waitForFunction(
          (was) => document.querySelector('.card-dialog .qr-count').textContent !== was,
          before,
        );
      }
      const shot = PNG.sync.read(await dialog.locator('.qr-stage').screenshot());
      const code = jsQR(new Uint8ClampedArray(shot.data), shot.width, shot.height, {
        inversionAttempts: 'dontInvert',
      });
      assert.ok(code, `frame ${await count()} is readable`);
      texts.push(code.data);
    }
    assert.equal(new Set(texts).size, total, 'every frame once');
    return texts;
  }

  test('its code read from the pixels and its saved file both give the card tavu deploy reads: this account, its trees, its address', async () => {
    const acc = await page.evaluate(async () => (await import('/js/state.js')).accounts()[0]);
    const shownAddress = await page.locator('#acct-address').textContent();
    await page.click('#account-card');
    const dialog = page.locator('[role="dialog"]');
    await page.waitForSelector('.scrim.in');
    assert.equal(await dialog.getAttribute('aria-label'), 'Account card of Account 1');
    assert.equal(
      await dialog.locator('.qr-stage').getAttribute('aria-label'),
      'Animated QR code of the account card of Account 1',
    );
    const want = {
      format: 'tavu-account',
      version: 1,
      chainId: 4663,
      factory: '0x57eac0d8082989e22e75ccb8be8df6246d9ff97f',
      implementation: '0xd513701422c127e8b6762c77fe9268156e1f7b71',
      address: shownAddress,
      account: 0,
      generation: 0,
      root: acc.trees['0'].root,
      pubSeed: acc.trees['0'].pubSeed,
      firstRoot: acc.trees['0'].root,
      firstPubSeed: acc.trees['0'].pubSeed,
    };
    // Numbered and with Windows line ends, as a user may paste them into tavu.
    const frames = await framesFromPixels(dialog);
    assert.deepEqual(readCard(frames.map((f, i) => `${i + 1}. ${f}`).join('\r\n')), want);
    await page.screenshot({ path: artefact('accounts/card-1100.png') });

    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save-card')]);
    assert.equal(
      download.suggestedFilename(),
      `tavu-account-${shownAddress.slice(2, 10).toLowerCase()}.json`,
    );
    const bytes = readFileSync(await download.path());
    assert.deepEqual(readCard(new Uint8Array(bytes)), want);
    assert.equal(await toastAfter(page, 'ok', 'Account card saved'), 'Account card saved');
    assert.equal(await dialog.locator('#card-saved-path').isVisible(), true);

    // At the window's smallest size the dialog, its code and its save button are all in view.
    await page.setViewportSize({ width: 960, height: 640 });
    await settle(page);
    const fits = await page.evaluate(() => {
      const view = { w: innerWidth, h: innerHeight };
      const boxOf = (sel) => document.querySelector(sel).getBoundingClientRect();
      const within = (r) => r.left >= 0 && r.top >= 0 && r.right <= view.w && r.bottom <= view.h;
      const save = boxOf('#save-card');
      const hit = document.elementFromPoint(save.left + save.width / 2, save.top + save.height / 2);
      return {
        dialog: within(boxOf('[role="dialog"]')),
        code: within(boxOf('.card-dialog .qr-stage')),
        save: within(save) && Boolean(hit?.closest('#save-card')),
      };
    });
    await page.screenshot({ path: artefact('accounts/card-960x640.png') });
    await page.setViewportSize({ width: 1100, height: 720 });
    assert.deepEqual(fits, { dialog: true, code: true, save: true });
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('[role="dialog"]'));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'account-card');
  });

  test('on a network without a factory the card says it carries no address', async () => {
    await page.evaluate(async () =>
      (await import('/js/state.js')).saveSettings({ network: 'robinhood' }),
    );
    await redraw();
    await page.click('#account-card');
    await page.waitForSelector('.scrim.in');
    assert.equal(
      await page.locator('.card-dialog .notice').textContent(),
      'Robinhood Chain has no account factory yet, so the card carries no address and the account cannot be created from it.',
    );
    const frames = await framesFromPixels(page.locator('[role="dialog"]'));
    const card = readCard(frames.join(' '));
    assert.deepEqual([card.factory, card.address, card.chainId], ['', '', 4663]);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('[role="dialog"]'));
    await page.evaluate(async () =>
      (await import('/js/state.js')).saveSettings({ network: 'fork' }),
    );
    await redraw();
  });
});

describe('new account and rotation', () => {
  test('"New account" after indices 0 and 3 builds index 4 and shows it with tabs', async () => {
    assert.equal(await page.locator('.acct-tabs').count(), 0);
    await withVault(async () => {
      const state = await import('/js/state.js');
      await state.mutate((doc) => ({
        ...doc,
        accounts: [
          ...doc.accounts,
          {
            ...doc.accounts[0],
            index: 3,
            name: 'Account 4',
            ledger: { maxNonce: -1, gens: {}, history: [] },
          },
        ],
      }));
    });
    await page.click('#add-account');
    await page.waitForSelector('#build-done', { timeout: 120_000 });
    await page.screenshot({ path: artefact('accounts/new-account-done-1100.png') });
    await page.click('#build-done');
    await page.waitForFunction(
      () => document.getElementById('acct-name')?.textContent === 'Account 5',
    );
    assert.deepEqual(await page.locator('.acct-tabs [role="tab"]').allTextContents(), [
      'Account 1',
      'Account 4',
      'Account 5',
    ]);
    assert.equal(
      await page.locator('.acct-tabs [aria-selected="true"]').textContent(),
      'Account 5',
    );
    assert.equal((await page.locator('.tree-panel dd').allTextContents())[2], '4');
    // Tabs choose the account from the keyboard too.
    await page.focus('.acct-tabs [aria-selected="true"]');
    await page.keyboard.press('Home');
    await page.waitForFunction(
      () => document.getElementById('acct-name').textContent === 'Account 1',
    );
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Account 1');
  });

  test('"New account" closed by Escape during the build: the build goes on and the account appears as soon as it is stored', async () => {
    await page.click('#add-account');
    await page.waitForSelector('.scrim.in .build-step');
    // Nothing to press yet: focus rests on the dialog, never on its close cross.
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('role')), 'dialog');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('[role="dialog"]'));
    await page.waitForFunction(
      () => document.getElementById('acct-name')?.textContent === 'Account 6',
      null,
      { timeout: 120_000 },
    );
    assert.equal(await page.locator('.acct-tabs [role="tab"]').count(), 4);
    await page.click('.acct-tabs [role="tab"]:first-child');
    await page.waitForFunction(
      () => document.getElementById('acct-name').textContent === 'Account 1',
    );
  });

  test('"New account" closed by its cross once built: the account appears at once; "Show it" had focus', async () => {
    await page.click('#add-account');
    await page.waitForSelector('#build-done', { timeout: 120_000 });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'build-done');
    await page.click('[role="dialog"] .modal-close');
    await page.waitForFunction(
      () => document.getElementById('acct-name')?.textContent === 'Account 7',
    );
    assert.equal(await page.locator('.acct-tabs [role="tab"]').count(), 5);
    await page.click('.acct-tabs [role="tab"]:first-child');
    await page.waitForFunction(
      () => document.getElementById('acct-name').textContent === 'Account 1',
    );
  });

  test('"Rotate keys" twice builds two generations and the waiting action points at the last', async () => {
    for (const g of [1, 2]) {
      await page.click('#rotate-keys');
      await page.waitForSelector('#rotate-go');
      // The safe action has focus, not the close cross.
      await page.waitForFunction(() => document.activeElement?.textContent === 'Cancel');
      assert.equal(
        await page.locator('[role="dialog"]').getAttribute('aria-label'),
        'Rotate keys for Account 1',
      );
      if (g === 1) await page.screenshot({ path: artefact('accounts/rotate-dialog-1100.png') });
      await page.click('#rotate-go');
      // The second rotation builds generation 2, and the dialog says so.
      assert.equal(
        await page.locator('[role="dialog"] .lede').textContent(),
        `Generation ${g} of Account 1.`,
      );
      await page.waitForSelector('#build-done', { timeout: 120_000 });
      await page.click('#build-done');
      await waitRoute(page, 'sign');
      assert.equal(
        await toastAfter(page, 'ok', 'Rotate action ready.'),
        'Rotate action ready. Bring a request to sign it.',
      );
      await redraw();
      // The waiting rotation shows on its account until it is signed.
      assert.equal(
        await page.locator('#rotation-pending').textContent(),
        `A move to tree ${g} is prepared. Bring a request on the Sign screen to sign it.Open Sign`,
      );
    }
    await page.click('#rotation-pending button');
    await waitRoute(page, 'sign');
    await redraw();
    await page.screenshot({ path: artefact('accounts/rotation-waiting-1100.png') });
    // Only on its own account.
    await page.click('.acct-tabs [role="tab"]:nth-child(2)');
    await page.waitForFunction(
      () => document.getElementById('acct-name').textContent !== 'Account 1',
    );
    assert.equal(await page.locator('#rotation-pending').count(), 0);
    await page.click('.acct-tabs [role="tab"]:first-child');
    await page.waitForSelector('#rotation-pending');
    const { acc, pending } = await page.evaluate(async () => {
      const state = await import('/js/state.js');
      return { acc: state.accounts()[0], pending: state.session.pendingAction };
    });
    assert.deepEqual(Object.keys(acc.trees).sort(), ['0', '1', '2']);
    assert.equal(
      acc.generation,
      0,
      'the current generation changes only when the rotation is signed',
    );
    assert.equal(pending.accountIndex, 0);
    assert.equal(pending.action.kind, 'rotate');
    assert.equal(hex(pending.action.newRoot), acc.trees['2'].root);
    assert.equal(hex(pending.action.newPubSeed), acc.trees['2'].pubSeed);
    assert.equal((await page.locator('.tree-panel dd').allTextContents())[3], '3');

    // Signed on the Sign screen with a request for the old tree, the rotation is followed on
    // Accounts until a request under the new tree is signed.
    const address = await page.locator('#acct-address').textContent();
    const ask = (over) =>
      toJson({
        v: 1,
        chainId: 4663,
        account: address,
        root: acc.trees['0'].root,
        nonce: 0,
        nextLeaf: 0,
        deadline: Math.floor(Date.now() / 1000) + 3600,
        action: null,
        ...over,
      });
    const signHere = async (text) => {
      await page.click('#rail a[href="#/sign"]');
      await waitRoute(page, 'sign');
      await page.click('.seg-tab[data-id="paste"]');
      await page.fill('#paste-box', text);
      await page.click('#paste-go');
      await page.waitForSelector('#hold-sign');
      // A rotation carries a warning: the button unlocks once SIGN is typed.
      if (await page.locator('#sign-typed').count()) await page.fill('#sign-typed', 'SIGN');
      await holdToSign(page);
      await page.waitForSelector('#save-signed');
    };
    await signHere(ask());
    assert.match(await page.locator('.decoded-title').textContent(), /^Move to a fresh key tree$/);
    await redraw();
    assert.equal(await page.locator('#rotation-pending').count(), 0, 'no longer waiting');
    assert.equal(
      await page.locator('#rotation-signed').textContent(),
      'Rotation to tree 2 signed with key #0: relay it, then the next request moves this account to it.',
    );
    await page.screenshot({ path: artefact('accounts/rotation-signed-1100.png') });
    assert.match(
      (await page.locator('.chip').allTextContents()).join(' '),
      /Generation 0/,
      'still on the old tree until the chain has the new root',
    );
    await signHere(ask({ root: acc.trees['2'].root, nonce: 1, action: { kind: 'cancel' } }));
    await redraw();
    assert.equal(await page.locator('#rotation-signed').count(), 0);
    assert.match((await page.locator('.chip').allTextContents()).join(' '), /Generation 2/);
    assert.deepEqual(page.errors, []);
  });
});

// The action may carry the root as octets or as hex text; compare as hex text.
function hex(v) {
  if (typeof v === 'string') return v.toLowerCase();
  return `0x${Buffer.from(Object.values(v)).toString('hex')}`;
}
