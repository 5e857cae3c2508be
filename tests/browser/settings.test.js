// Settings and Help in Chromium on the built page with a real vault: the offline proof under the
// served policy (all blocked, the policy box showing the header the server sent), and with no
// policy at all against a local server (reached or failed, never a false "blocked"; a silent
// WebSocket fails after 3 s); the network choice and custom addresses (the account address
// checked against ethers' CREATE2); the recovery words behind the vault password, closing by
// themselves under a fake clock; the seed file opened with Node's own crypto; this computer's
// rows, locking and erasing; axe and screenshots of every screen and dialog.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createDecipheriv, pbkdf2Sync } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { concat, getAddress, getCreate2Address, keccak256 } from 'ethers';
import { closeAll, launchBrowser, serveUi, servedUrl } from './harness.js';
import {
  DEMO_SEED,
  DEMO_WORDS,
  PASSWORD,
  auditScreen,
  closePage,
  createDemoVault,
  openGate,
  shots,
  storedVault,
  waitRoute,
} from './gate-helpers.js';

const FORK = {
  factory: '0x57eac0d8082989e22e75ccb8be8df6246d9ff97f',
  implementation: '0xd513701422C127e8B6762C77FE9268156e1F7b71',
};
const CUSTOM_FACTORY = getAddress('0x' + '3c'.repeat(20));
const CUSTOM_IMPLEMENTATION = getAddress('0x' + '4d'.repeat(20));

// A local web server standing in for the outside host: it answers every request (with CORS, so
// that even a request may read the answer) and accepts WebSocket connections without ever
// answering them.
function probeServer() {
  const hits = [];
  const sockets = new Set();
  const server = createServer((req, res) => {
    hits.push(req.url);
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/plain' });
    res.end('here');
  });
  server.on('connection', (socket) => sockets.add(socket));
  server.on('upgrade', (req) => hits.push(`upgrade ${req.url}`));
  return new Promise((ready) =>
    server.listen(0, '127.0.0.1', () =>
      ready({
        origin: `http://127.0.0.1:${server.address().port}`,
        hits,
        close: () => {
          for (const s of sockets) s.destroy();
          return new Promise((done) => server.close(done));
        },
      }),
    ),
  );
}

// Runs the proof module in the page against `origin`, timing each attempt.
const runAgainst = (page, origin) =>
  page.evaluate(async (o) => {
    const { probeTests, runOfflineProof } = await import('/js/proof.js');
    const started = {};
    const took = {};
    const results = await runOfflineProof(
      (t) => (started[t.id] = performance.now()),
      (r) => (took[r.id] = performance.now() - started[r.id]),
      probeTests(o),
    );
    return results.map((r) => ({
      id: r.id,
      state: r.state,
      directive: r.directive,
      took: took[r.id],
    }));
  }, origin);

let page;
let probe;
before(async () => {
  probe = await probeServer();
  page = await openGate('?demo');
  await createDemoVault(page);
  // The session module, for waiting on its state from the page.
  await page.evaluate(async () => {
    window.__state = await import('/js/state.js');
  });
});
after(async () => {
  if (page) await closePage(page);
  await probe?.close();
  await closeAll();
});

const vaultDoc = () =>
  page.evaluate(async () => {
    const { session } = await import('/js/state.js');
    return JSON.parse(JSON.stringify(session.vault));
  });

async function openSettings() {
  await page.click('#rail a[href="#/settings"]');
  await waitRoute(page, 'settings');
}

describe('offline proof', () => {
  test('the offline chip opens Settings with the check focused', async () => {
    await page.click('.offline-chip');
    await waitRoute(page, 'settings');
    await page.waitForFunction(() => document.activeElement?.id === 'proof-run');
    assert.equal(await page.locator('#csp-label').textContent(), 'Content security policy');
    const { CSP } = await page.evaluate(() => import('/js/vendor/policy.js'));
    assert.equal(await page.locator('#csp-string').textContent(), CSP);
    assert.equal(await page.locator('#proof-fetch .proof-state').textContent(), 'Not tried yet');
  });

  test('under the served policy all three attempts are blocked by connect-src', async () => {
    const served = (await fetch(await servedUrl())).headers.get('content-security-policy');
    await page.click('#proof-run');
    await page.waitForSelector('#proof-summary:not([hidden])');
    const rows = await page.$$eval('.proof-row', (els) =>
      els.map((el) => [
        el.id,
        el.className,
        el.querySelector('.proof-label').textContent,
        el.querySelector('.proof-detail').textContent,
      ]),
    );
    assert.deepEqual(
      rows,
      ['fetch', 'ws', 'xhr'].map((id) => [
        `proof-${id}`,
        'proof-row blocked',
        'BLOCKED by the CSP',
        'directive connect-src',
      ]),
    );
    assert.equal(
      await page.locator('#proof-summary').textContent(),
      "All 3 attempts were stopped by the web view's own policy. No packet left this window.",
    );
    assert.equal(
      await page.locator('#csp-label').textContent(),
      'Policy the web view reported while blocking',
    );
    assert.equal(await page.locator('#csp-string').getAttribute('data-full'), served);
    assert.equal(await page.locator('#csp-string').textContent(), served);
    assert.equal(await page.locator('#proof-run').textContent(), 'Run it again');
    await shots(page, 'settings-proof');
    await auditScreen(page, 'settings after the proof');
  });

  test('under the policy, attempts at a local server are blocked and never arrive', async () => {
    const results = await runAgainst(page, probe.origin);
    assert.deepEqual(
      results.map((r) => [r.id, r.state, r.directive]),
      [
        ['fetch', 'blocked', 'connect-src'],
        ['ws', 'blocked', 'connect-src'],
        ['xhr', 'blocked', 'connect-src'],
      ],
    );
    assert.deepEqual(probe.hits, []);
  });

  test('with no policy at all: reached or failed, never blocked; a silent socket fails after 3 s', async () => {
    const bare = await serveUi(undefined, { policy: null });
    const browser = await launchBrowser();
    try {
      const open = await browser.newPage();
      await open.goto(bare.url + 'index.html');
      const results = await runAgainst(open, probe.origin);
      assert.deepEqual(
        results.map((r) => [r.id, r.state, r.directive]),
        [
          ['fetch', 'reached', 'none reported'],
          ['ws', 'failed', 'none reported'],
          ['xhr', 'reached', 'none reported'],
        ],
      );
      assert.ok(results[1].took >= 2990, `the socket waited ${results[1].took} ms`);
      for (const query of ['tavu=fetch', 'tavu=ws', 'tavu=xhr', 'tavu=beacon']) {
        assert.ok(
          probe.hits.some((h) => h.includes(query)),
          `${query} arrived: ${probe.hits}`,
        );
      }
    } finally {
      await browser.close();
      await bare.close();
      probe.hits.length = 0;
    }
  });

  test('shortening a policy with many script hashes', async () => {
    const cases = await page.evaluate(async () => {
      const { shortenHashes } = await import('/js/proof.js');
      const h = (n) => `'sha256-${String(n).repeat(44)}'`;
      return [
        shortenHashes(`script-src 'self' ${h(1)}; style-src 'self'`),
        shortenHashes(`script-src 'self' ${h(1)} ${h(2)} ; img-src 'self'`),
        shortenHashes(`script-src 'self' ${h(1)} ${h(2)} ${h(3)} ; style-src ${h(4)}`),
      ];
    });
    assert.equal(cases[0], `script-src 'self' '${'sha256-' + '1'.repeat(44)}'; style-src 'self'`);
    assert.match(cases[1], /'sha256-2{44}' ; img-src/);
    assert.equal(
      cases[2],
      `script-src 'self' 'sha256-...' (x4: the hashes of the scripts the application shell injects); style-src '${'sha256-' + '4'.repeat(44)}'`,
    );
  });
});

describe('network', () => {
  test('"fork" warns, shows the live chip, clears custom addresses; Accounts follows', async () => {
    await page.evaluate(async () => {
      const state = await import('/js/state.js');
      await state.saveSettings({ factory: '0x' + '11'.repeat(20), implementation: '' });
    });
    await openSettings();
    await page.getByRole('tab', { name: 'Local fork (test only)' }).click();
    await page.waitForFunction(() =>
      document.getElementById('net-chip')?.textContent.startsWith('Local fork'),
    );
    assert.equal(await page.locator('#net-chip').textContent(), 'Local fork (test only)  4663');
    assert.equal(await page.locator('#net-chip').getAttribute('class'), 'chip chip-ok');
    assert.equal(
      await page.locator('#net-status').textContent(),
      `Local fork (test only) is live: factory ${FORK.factory}.`,
    );
    assert.match(
      await page.locator('.settings-section .notice-warn').textContent(),
      /^Test network\. This is a local copy/,
    );
    assert.deepEqual((await vaultDoc()).settings, {
      network: 'fork',
      factory: '',
      implementation: '',
    });
    await page.locator('#net-title').scrollIntoViewIfNeeded();
    await shots(page, 'settings-network-fork');

    const tree = (await vaultDoc()).accounts[0].trees['0'];
    const initCode = concat([
      '0x3d602d80600a3d3981f3363d3d373d3d3d363d73',
      FORK.implementation,
      '0x5af43d82803e903d91602b57fd5bf3',
    ]);
    const expected = getCreate2Address(
      getAddress(FORK.factory),
      keccak256(concat([tree.root, tree.pubSeed])),
      keccak256(initCode),
    );
    await page.click('#rail a[href="#/accounts"]');
    await waitRoute(page, 'accounts');
    assert.equal(await page.locator('#acct-address').textContent(), expected);
  });

  test('custom addresses: refused text saves nothing; one alone is saved, the network stays', async () => {
    await openSettings();
    await page.click('#net-adv summary');
    const factory = page.getByLabel('Custom factory address');
    const implementation = page.getByLabel('Custom implementation address');
    const before = await storedVault(page);
    const wrongCapital = CUSTOM_FACTORY.replace(/[A-F]/, (c) => c.toLowerCase());
    for (const [f, i, fMessage, iMessage] of [
      ['not an address', '', 'Enter a full address, or leave it empty.', null],
      [
        'x'.repeat(10000),
        '0x12',
        'Enter a full address, or leave it empty.',
        'Enter a full address, or leave it empty.',
      ],
      ['\u200f' + CUSTOM_FACTORY, '', 'Enter a full address, or leave it empty.', null],
      [
        wrongCapital,
        CUSTOM_IMPLEMENTATION,
        'The capital letters do not match: the address was mistyped or damaged.',
        null,
      ],
    ]) {
      await factory.fill(f);
      await implementation.fill(i);
      await page.click('#net-save');
      const errors = await page.$$eval('#net-adv .field-error', (els) =>
        els.map((e) => (e.hidden ? null : e.textContent)),
      );
      assert.deepEqual(errors, [fMessage, iMessage]);
    }
    assert.equal(await storedVault(page), before);
    await shots(page, 'settings-network-custom-errors', { bottom: true });
    await auditScreen(page, 'settings custom addresses with errors');

    await factory.fill(`  ${CUSTOM_FACTORY} `);
    await implementation.fill('');
    await page.click('#net-save');
    await page.waitForSelector('.toast-ok:has-text("Saved")');
    assert.deepEqual((await vaultDoc()).settings, {
      network: 'fork',
      factory: CUSTOM_FACTORY,
      implementation: '',
    });
    await openSettings();
    assert.equal(await page.locator('#net-chip').textContent(), 'Local fork (test only)  4663');

    await page.click('#net-adv summary');
    await page.getByLabel('Custom implementation address').fill(CUSTOM_IMPLEMENTATION);
    await page.click('#net-save');
    await page.waitForFunction(() => window.__state.session.vault.settings.implementation !== '');
    await openSettings();
    assert.equal(await page.locator('#net-chip').textContent(), 'Custom addresses  4663');
    // The chosen tab pressed again saves the choice anew, which empties both custom addresses.
    await page.getByRole('tab', { name: 'Local fork (test only)' }).click();
    await page.waitForFunction(() =>
      document.getElementById('net-chip')?.textContent.startsWith('Local fork'),
    );
    assert.deepEqual((await vaultDoc()).settings, {
      network: 'fork',
      factory: '',
      implementation: '',
    });
  });

  test('"Robinhood Chain" is not live yet: no chip colour, the info notice', async () => {
    await page.getByRole('tab', { name: 'Robinhood Chain' }).click();
    await page.waitForFunction(() =>
      document.getElementById('net-chip')?.textContent.startsWith('Robinhood'),
    );
    assert.equal(await page.locator('#net-chip').getAttribute('class'), 'chip');
    assert.match(
      await page.locator('.settings-section .notice').first().textContent(),
      /^Robinhood Chain: not live yet\. There is no Quorvel factory/,
    );
    assert.equal(await page.locator('#net-status').count(), 0);
    await shots(page, 'settings-network-robinhood');
  });

  test('"Choose network" on Accounts lands at the Network section; a choice keeps the page where it is', async () => {
    const size = page.viewportSize();
    await page.setViewportSize({ width: 960, height: 640 });
    try {
      await page.click('#rail a[href="#/accounts"]');
      await waitRoute(page, 'accounts');
      await page.getByRole('button', { name: 'Choose network' }).click();
      await waitRoute(page, 'settings');
      // The section's top just below the top of the scrolled page, below the proof panel.
      const place = () =>
        page.evaluate(() => ({
          top: Math.round(
            document.getElementById('network').getBoundingClientRect().top -
              document.getElementById('main').getBoundingClientRect().top,
          ),
          scrolled: document.getElementById('main').scrollTop,
          focused: document.activeElement?.textContent,
          focusTop: Math.round(
            document.activeElement.getBoundingClientRect().top -
              document.getElementById('main').getBoundingClientRect().top,
          ),
        }));
      const landed = await place();
      assert.ok(landed.scrolled > 0, JSON.stringify(landed));
      assert.ok(landed.top >= 0 && landed.top <= 24, JSON.stringify(landed));
      assert.equal(landed.focused, 'Robinhood Chain');
      await page.getByRole('tab', { name: 'Local fork (test only)' }).click();
      await page.waitForFunction(() =>
        document.getElementById('net-chip')?.textContent.startsWith('Local fork'),
      );
      // The page is not thrown back to the top of Settings: it stays at the section, the choice in
      // view with the focus on it.
      const after = await place();
      assert.equal(after.focused, 'Local fork (test only)');
      assert.ok(after.scrolled > 0, JSON.stringify(after));
      assert.ok(after.focusTop >= 0 && after.focusTop < 600, JSON.stringify({ landed, after }));
    } finally {
      await page.setViewportSize(size);
    }
  });
});

describe('seed', () => {
  test('a wrong vault password shows no words', async () => {
    await openSettings();
    await page.click('#show-words');
    await page.waitForSelector('.modal input[name="current-password"]:focus');
    await shots(page, 'settings-password-check');
    await auditScreen(page, 'vault password dialog');
    await page.fill('input[name="current-password"]', 'not the password');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.waitForSelector('.modal .field-error:has-text("Wrong password.")');
    assert.equal(await page.locator('.word-text').count(), 0);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.modal', { state: 'detached' });
  });

  test('the words behind the password, gone by themselves after 60 s', async () => {
    // A fake clock that still flows: the test jumps it on by nearly the whole minute.
    await page.clock.install();
    await page.click('#show-words');
    await page.fill('input[name="current-password"]', PASSWORD);
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.waitForSelector('.modal .word-text');
    assert.deepEqual(await page.locator('.modal .word-text').allTextContents(), DEMO_WORDS);
    await page.clock.runFor(57000);
    assert.equal(await page.locator('.modal .word-text').count(), 24);
    await page.clock.runFor(3500);
    await page.waitForSelector('.modal', { state: 'detached' });
    assert.equal(await page.locator('.word-text').count(), 0);
  });

  test('locking closes the words at once', async () => {
    await page.click('#show-words');
    await page.fill('input[name="current-password"]', PASSWORD);
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.waitForSelector('.modal .word-text');
    await shots(page, 'settings-words');
    await auditScreen(page, 'words dialog');
    await page.evaluate(async () => (await import('/js/state.js')).lock());
    await waitRoute(page, 'unlock');
    await page.waitForSelector('.modal', { state: 'detached' });
    assert.equal(await page.locator('.word-text').count(), 0);
    await page.fill('input[name="vault-password"]', PASSWORD);
    await page.click('#unlock-go');
    await waitRoute(page, 'settings');
  });

  test('the exported seed file opens with Node crypto and gives the seed', async () => {
    const chip = await page.locator('#seed-chip').textContent();
    const fp = chip.replace('Fingerprint ', '');
    assert.match(fp, /^[0-9A-F]{8}$/);
    await page.click('#export-seed');
    await page.waitForSelector('.modal input[name="new-password"]:focus');
    await page.fill('input[name="new-password"]', '123456789');
    await page.click('#export-go');
    await page.waitForSelector('.modal .field-error:has-text("use a password of at least 10")');
    await shots(page, 'settings-export');
    await auditScreen(page, 'export dialog');
    const password = 'seed file pw 1';
    await page.fill('input[name="new-password"]', password);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-go')]);
    assert.equal(download.suggestedFilename(), `quorvel-seed-${fp.toLowerCase()}.json`);
    const text = readFileSync(await download.path(), 'utf8');
    const file = JSON.parse(text);
    assert.equal(text, JSON.stringify(file, null, 2));
    assert.deepEqual(Object.keys(file), [
      'format',
      'version',
      'kdf',
      'cipher',
      'data',
      'fingerprint',
    ]);
    assert.equal(file.fingerprint, fp);
    const key = pbkdf2Sync(
      password,
      Buffer.from(file.kdf.salt.slice(2), 'hex'),
      file.kdf.iterations,
      32,
      'sha256',
    );
    assert.equal(file.kdf.iterations, 600000);
    const sealed = Buffer.from(file.data.slice(2), 'hex');
    const decipher = createDecipheriv(
      'aes-256-gcm',
      key,
      Buffer.from(file.cipher.iv.slice(2), 'hex'),
    );
    decipher.setAuthTag(sealed.subarray(sealed.length - 16));
    const seed = Buffer.concat([
      decipher.update(sealed.subarray(0, sealed.length - 16)),
      decipher.final(),
    ]);
    assert.deepEqual(new Uint8Array(seed), DEMO_SEED);
    await page.waitForSelector('.toast-ok:has-text("Saved (downloaded)")');
    assert.equal(await page.locator('.modal').count(), 0);
  });
});

describe('help', () => {
  test('six numbered steps and three questions, stacked below 1,020 px', async () => {
    await page.click('#rail a[href="#/help"]');
    await waitRoute(page, 'help');
    assert.deepEqual(await page.locator('.help-num').allTextContents(), [
      '01',
      '02',
      '03',
      '04',
      '05',
      '06',
    ]);
    assert.deepEqual(await page.locator('.help-title').allTextContents(), [
      'Make the keys here',
      'The online side asks',
      'Bring the request here',
      'Read what you are signing',
      'One key signs, then it is retired',
      'Hand the signature back',
    ]);
    assert.deepEqual(await page.locator('.help-q').allTextContents(), [
      'If you lose the computer',
      'If a request looks old',
      'Why there is no internet here',
      'If ether from a contract does not arrive',
    ]);
    assert.equal(await page.locator('#main a').count(), 0);
    const columns = () =>
      page.$eval(
        '.help-questions',
        (el) => getComputedStyle(el).gridTemplateColumns.split(' ').length,
      );
    assert.equal(await columns(), 2);
    await page.setViewportSize({ width: 1000, height: 720 });
    assert.equal(await columns(), 1);
    await page.setViewportSize({ width: 1100, height: 720 });
    await shots(page, 'help');
    await shots(page, 'help-bottom', { bottom: true });
    await auditScreen(page, 'help');
  });
});

describe('this computer', () => {
  test('the rows of a demo run; the program fingerprint only when the flags carry it', async () => {
    await openSettings();
    const rows = () =>
      page.$$eval('.settings-section .kv dt', (dts) =>
        dts.map((dt) => [dt.textContent, dt.nextElementSibling.textContent]),
      );
    assert.deepEqual(await rows(), [
      ['Version', '0.1.0'],
      ['Vault location', 'A throwaway folder (demo run)'],
      ['Auto-lock', 'off in demo runs'],
      ['Rollback witness', 'No record yet.'],
      ['TPM counter', 'No TPM found on this computer.'],
    ]);
    const sha = 'ab'.repeat(32);
    await page.evaluate(async (s) => {
      const { session } = await import('/js/state.js');
      session.flags = {
        ...session.flags,
        demo: false,
        data_dir: '/home/u/.local/share/q',
        executable_sha256: s,
      };
    }, sha);
    await openSettings();
    assert.deepEqual(await rows(), [
      ['Version', '0.1.0'],
      ['Vault location', '/home/u/.local/share/q'],
      ['Auto-lock', 'after 10 minutes without use'],
      ['Rollback witness', 'No record yet.'],
      ['TPM counter', 'No TPM found on this computer.'],
      ['Program fingerprint', sha],
    ]);
    const style = await page.$eval('#program-fingerprint', (el) => {
      const s = getComputedStyle(el);
      return { select: s.userSelect, font: s.fontFamily };
    });
    assert.notEqual(style.select, 'none');
    assert.match(style.font, /Geist Mono/);
    await shots(page, 'settings-computer', { bottom: true });
    await page.evaluate(async () => {
      const { session } = await import('/js/state.js');
      const { executable_sha256: _, ...rest } = session.flags;
      session.flags = { ...rest, demo: true, data_dir: 'browser storage' };
    });
    await openSettings();
    assert.equal(await page.locator('#program-fingerprint').count(), 0);
  });

  test('the rollback witness in plain words, and a folder whose lock may not keep a copy out', async () => {
    const id = '0123456789abcdef0123456789abcdef';
    const cases = [
      ['ok', '', /^Up to date\. An older copy/, null],
      [
        'missing',
        '',
        /^No record yet\.$/,
        ['info', /^This computer has not signed with this seed yet/],
      ],
      [
        'damaged',
        '',
        /^Damaged\.$/,
        ['warn', new RegExp(`^The record witness-${id} cannot be believed`)],
      ],
      [
        'newer',
        '',
        /^Written by a newer version\.$/,
        ['danger', /^A newer version of Quorvel wrote this record\. This version leaves it/],
      ],
      [
        'unreadable',
        'a folder',
        /^Cannot be read\.$/,
        [
          'danger',
          new RegExp(
            `^Something other than a record is in the way: witness-${id}, a folder, in the folder app\\.quorvel\\.signer .* Quorvel does not sign until it is moved away\\.$`,
          ),
        ],
      ],
    ];
    for (const [state, reason, summary, advice] of cases) {
      await page.evaluate(
        async (w) => {
          const { session } = await import('/js/state.js');
          session.witness = w;
          session.tpm = { state: 'ok', reason: '' };
        },
        { state, reason, id },
      );
      await openSettings();
      assert.match(await page.textContent('#witness-state'), summary, state);
      const notes = await page.$$eval('.settings-section:last-child .notice', (n) =>
        n.map((x) => [x.className.replace('notice notice-', ''), x.textContent]),
      );
      if (advice === null) assert.deepEqual(notes, [], state);
      else {
        assert.equal(notes.length, 1, state);
        assert.equal(notes[0][0], advice[0], state);
        assert.match(notes[0][1], advice[1], state);
      }
      if (state === 'unreadable') await auditScreen(page, 'settings with a witness in the way');
    }
    // The TPM counter: each state in words, and what serves without it.
    const tpmCases = [
      ['ok', '', /^Counting\./, null],
      ['undefined', '', /^Ready\. The first signature starts the counter\.$/, null],
      [
        'absent',
        '',
        /^No TPM found on this computer\.$/,
        ['info', /^The rollback witness alone serves/],
      ],
      [
        'no-access',
        'Permission denied',
        /^Not allowed to use the TPM\.$/,
        ['info', /\(Permission denied\)\. On Debian, joining the group "tss"/],
      ],
      [
        'foreign',
        '',
        /^Taken by another program\.$/,
        ['warn', /holds something else\. Quorvel leaves it as it is/],
      ],
      ['full', '', /^The TPM has no room left\.$/, ['warn', /no space for another counter/]],
      ['error', 'tpm:rc 0x101', /^The TPM did not answer\.$/, ['warn', /\(tpm:rc 0x101\)/]],
    ];
    for (const [state, reason, summary, advice] of tpmCases) {
      await page.evaluate(
        async (t) => {
          const { session } = await import('/js/state.js');
          session.witness = { state: 'ok', reason: '', id: '' };
          session.tpm = t;
        },
        { state, reason },
      );
      await openSettings();
      assert.match(await page.textContent('#tpm-state'), summary, state);
      const notes = await page.$$eval('.settings-section:last-child .notice', (n) =>
        n.map((x) => [x.className.replace('notice notice-', ''), x.textContent]),
      );
      if (advice === null) assert.deepEqual(notes, [], state);
      else {
        assert.equal(notes.length, 1, state);
        assert.equal(notes[0][0], advice[0], state);
        assert.match(notes[0][1], advice[1], state);
      }
    }
    await page.evaluate(async () => {
      const { session } = await import('/js/state.js');
      session.tpm = { state: 'ok', reason: '' };
      session.flags = { ...session.flags, data_dir_fs: 'overlay', data_dir_shared_locks: false };
    });
    await openSettings();
    assert.match(
      await page.textContent('.settings-section:last-child .notice-warn'),
      /^This folder may not keep a second copy out\. The vault's folder is on a file system of the kind "overlay" that may not share its lock/,
    );
    await shots(page, 'settings-witness', { bottom: true });
    await page.evaluate(async () => {
      const { session } = await import('/js/state.js');
      session.flags = { ...session.flags, data_dir_fs: 'ext2/3/4', data_dir_shared_locks: true };
    });
    await openSettings();
    assert.equal(await page.locator('.settings-section:last-child .notice-warn').count(), 0);
  });

  test('lock now returns to the unlock screen', async () => {
    await page.click('#lock-now');
    await waitRoute(page, 'unlock');
    await page.fill('input[name="vault-password"]', PASSWORD);
    await page.click('#unlock-go');
    await waitRoute(page, 'settings');
  });

  test('erasing needs WIPE in capitals, then removes the vault and returns to welcome', async () => {
    await page.click('#wipe');
    await page.waitForSelector('.modal input[placeholder="WIPE"]:focus');
    const go = page.locator('#wipe-go');
    for (const [typed, enabled] of [
      ['wipe', false],
      ['Wipe', false],
      ['WIPE ', true],
      ['WIPED', false],
      [' WIPE', true],
    ]) {
      await page.fill('.modal input[placeholder="WIPE"]', typed);
      assert.equal(await go.isEnabled(), enabled, typed);
    }
    await shots(page, 'settings-wipe');
    await auditScreen(page, 'wipe dialog');
    await go.click();
    await waitRoute(page, 'welcome');
    await page.waitForSelector('.toast:has-text("Vault erased")');
    assert.equal(await storedVault(page), null);
    // The dialog fades out before it leaves the document.
    await page.waitForSelector('.modal', { state: 'detached' });
  });
});
