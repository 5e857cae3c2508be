// The Sign screen in Chromium on a vault made in the test: a request brought in by paste and by
// file, reviewed with its check code, held to sign with the pointer and with Space, and handed
// out as an animated QR sequence that is read back from the screen's pixels by two QR readers
// and checked with an implementation of the contract's encoding that is not the page's.

import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Interface, getAddress } from 'ethers';
import jsQR from 'jsqr';
import { PNG } from 'pngjs';
import {
  FrameAssembler,
  actionDigest,
  erc20ApproveData,
  packRequest,
  relayCalldata,
  toJson,
  tokenBySymbol,
  unpack,
  verifySigned,
} from '../../sdk/src/index.js';
import { closeAll } from './harness.js';
import { shots, waitRoute } from './gate-helpers.js';
import {
  audit,
  framesOf,
  holdToSign,
  ledgerOnDisk,
  openSign,
  paste,
  refusalShown,
  request,
  toastText,
  treeOf,
} from './sign-helpers.js';

after(closeAll);

const TO = '0x' + '7e'.repeat(20);
const SEND = {
  kind: 'execute',
  target: TO,
  value: 1_500_000_000_000_000_000n,
  data: '0x',
  gasLimit: 200_000n,
};
// Screenshots at 1,100 and 1,000 px wide, for a look against the visual rules.
const shot = (page, name) => shots(page, `sign/${name}`);

// What the review shows, read from the screen.
const review = (page) =>
  page.evaluate(() => ({
    title: document.querySelector('.decoded-title')?.textContent,
    code: document.querySelector('.check-code')?.textContent,
    checks: [...document.querySelectorAll('.check')].map((c) => [
      c.querySelector('.check-label').textContent,
      c.querySelector('.check-value').textContent,
      c.className.replace('check check-', ''),
    ]),
    burn: document.querySelector('.checks-panel .fine')?.textContent,
    step: document.querySelector('.step-now .step-name')?.textContent,
  }));

const progressShown = (page) =>
  page.evaluate(() => ({
    text: document.querySelector('.frames-text')?.textContent,
    cells: [...document.querySelectorAll('.frame-strip .cell')].map((c) =>
      c.classList.contains('lit') ? 1 : 0,
    ),
  }));

test('a request by paste: frames one per line, all on one line, JSON; any order, repeats once', async () => {
  const page = await openSign();
  await audit(page, 'request, scan tab');
  await shot(page, '0-scan');
  const req = request();
  const frames = framesOf(req, 120);
  assert.equal(frames.length, 3);
  const code = Buffer.from(actionDigest(req, 0)).toString('hex').slice(0, 8).toUpperCase();

  // Two frames, the second of them twice: the strip shows which one is still missing.
  await paste(page, `${frames[2]}\n${frames[0]}\n${frames[2]}`);
  assert.deepEqual(await progressShown(page), { text: '2 of 3 frames', cells: [1, 0, 1] });
  await audit(page, 'request, paste tab');
  await shot(page, '0-paste');
  await page.fill('#paste-box', frames[1]);
  await page.click('#paste-go');
  await page.waitForSelector('#hold-sign');
  assert.deepEqual(await review(page), {
    title: 'Cancel the guardian recovery',
    code: `Check code ${code}`,
    checks: [
      ['Account on chain 4663', '0x5a5a5a5a...5a5a5a5a', 'ok'],
      ['Tree root matches', 'generation 0', 'ok'],
      ['Nonce', '1 (first on this computer)', 'ok'],
      ['One-time key', '#0 of 1,024, 1,023 left after', 'ok'],
      ['Valid for', '60 minutes', 'ok'],
    ],
    burn: 'Key #0 will be burned before the signature leaves this screen.',
    step: 'Review',
  });
  await audit(page, 'review');

  for (const text of [frames.join(' '), toJson(req)]) {
    await page.click('text=Start over');
    await page.waitForSelector('#paste-box');
    assert.deepEqual(await progressShown(page), {
      text: 'No frames yet',
      cells: Array(12).fill(0),
    });
    await page.fill('#paste-box', text);
    await page.click('#paste-go');
    await page.waitForSelector('#hold-sign');
    assert.equal((await review(page)).code, `Check code ${code}`);
  }
  await page.context().close();
});

test('a request by file: JSON, packed payload, frames text; a dropped 3,000,000-octet file is refused', async () => {
  const page = await openSign();
  await page.click('.seg-tab[data-id="file"]');
  assert.equal(await page.textContent('.frames-text'), '', 'no progress before the first file');
  await audit(page, 'request, file tab');
  await shot(page, '0-file');
  const req = request({ nonce: 4 });
  const files = [
    ['request.json', Buffer.from(toJson(req))],
    ['request.tavu', Buffer.from(packRequest(req))],
    ['frames.txt', Buffer.from(framesOf(req, 120).join('\r\n') + '\n')],
  ];
  for (const [name, buffer] of files) {
    await page.setInputFiles('#file-pick', { name, mimeType: 'application/octet-stream', buffer });
    await page.waitForSelector('#hold-sign');
    assert.match((await review(page)).checks[2][1], /^4 /, name);
    await page.click('text=Start over');
    await page.click('.seg-tab[data-id="file"]');
  }
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(3_000_000).fill(0x54)], 'big.json'));
    document
      .querySelector('.drop-area')
      .dispatchEvent(new DragEvent('drop', { dataTransfer: data }));
  });
  assert.equal(await toastText(page, 'danger'), 'This file is too big to be a request.');
  assert.equal(await page.textContent('.frames-text'), '');
  await page.context().close();
});

test('hold to sign: let go early and nothing is signed; Space signs; the QR hand-out read from pixels', async () => {
  const page = await openSign();
  const req = request({ nonce: 7, nextLeaf: 3, action: SEND });
  await paste(page, toJson(req));
  await page.waitForSelector('#hold-sign');
  await shot(page, '1-review');
  assert.equal(await page.textContent('.decoded-title'), 'Send 1.5 ETH');

  // Let go once the fill is half way across (with room to spare on a busy machine).
  const box = await page.locator('#hold-sign').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.waitForFunction(() => {
    const m = /scaleX\(([\d.]+)\)/.exec(
      document.querySelector('#hold-sign .hold-fill').style.transform,
    );
    return m && Number(m[1]) >= 0.5;
  });
  await page.mouse.up();
  assert.equal(await page.getAttribute('#hold-sign', 'class'), 'hold-btn');
  assert.equal((await review(page)).step, 'Review');
  assert.deepEqual((await ledgerOnDisk(page)).gens, {
    0: { used: [], maxLeaf: -1, seenNext: 0, reported: 3 },
  });

  await page.focus('#hold-sign');
  await page.keyboard.down('Space');
  await page.waitForSelector('.signing');
  await page.keyboard.up('Space');
  await shot(page, '2-signing');
  await page.waitForSelector('.verify-line.ok');
  assert.equal(await page.textContent('.sign-status'), 'All 67 chains signed.');
  assert.equal(await page.getAttribute('.chains', 'aria-valuenow'), '67');
  await page.waitForSelector('#save-signed');
  // The keyboard goes on from the new step's heading.
  assert.equal(
    await page.evaluate(() => document.activeElement.textContent),
    'Signed, and retired.',
  );
  await audit(page, 'hand-out');
  await shot(page, '3-handout');
  const info = await page.$$eval('.handout-info dd', (dd) => dd.map((d) => d.textContent));
  assert.deepEqual(info.slice(0, 3), [getAddress(req.account), '7', '#3 of 1,024, tree 0']);
  assert.deepEqual(await page.$$eval('.handout-info .chip', (c) => c.map((x) => x.textContent)), [
    'Verified offline',
    'Key #3 retired',
  ]);

  // Every frame of the player, photographed and read by jsQR and by zbarimg.
  await page.click('.qr-play');
  const total = await page.locator('.qr-dot').count();
  await page.waitForFunction((n) => document.querySelectorAll('.qr-stage img').length === n, total);
  const dir = mkdtempSync(join(tmpdir(), 'quorvel-qr-'));
  const asm = new FrameAssembler();
  let done;
  const seen = new Set();
  for (let i = 0; i < total; i += 1) {
    seen.add(await page.textContent('.qr-count'));
    const png = await page.locator('.qr-stage').screenshot();
    const image = PNG.sync.read(png);
    const byJsqr = jsQR(new Uint8ClampedArray(image.data), image.width, image.height)?.data;
    const file = join(dir, `frame-${i}.png`);
    writeFileSync(file, png);
    const byZbar = execFileSync('zbarimg', ['--raw', '-q', file], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    }).trim();
    assert.equal(byZbar, byJsqr, `frame ${i}`);
    done = asm.add(byJsqr);
    await page.click('[aria-label="Next frame"]');
  }
  rmSync(dir, { recursive: true, force: true });
  assert.equal(seen.size, total);
  assert.ok(done.done);
  const { kind, signed } = unpack(done.payload);
  assert.equal(kind, 'signed');
  assert.equal(signed.leaf, 3);
  assert.ok(verifySigned(signed, treeOf(0, 0).pubSeed));
  const call = new Interface([
    'function execute(address,uint256,bytes,uint256,uint256,(uint256,bytes32[67],bytes32[10]))',
  ]).decodeFunctionData('execute', relayCalldata(signed));
  assert.deepEqual(
    [call[0].toLowerCase(), call[1], call[2], call[3], call[4]],
    [TO, SEND.value, '0x', SEND.gasLimit, BigInt(req.deadline)],
  );
  assert.equal(call[5][0], 3n);
  assert.deepEqual([...call[5][1]], signed.sig);
  assert.deepEqual([...call[5][2]], signed.path);

  const ledger = await ledgerOnDisk(page);
  const { used, maxLeaf, seenNext, last } = ledger.gens[0];
  assert.deepEqual({ used, maxLeaf, seenNext }, { used: [3], maxLeaf: 3, seenNext: 3 });
  // The signature is kept with its request, and it was handed out.
  assert.deepEqual(
    [last.leaf, last.digest, last.sig, last.path, last.handedOut],
    [3, signed.digest, signed.sig, signed.path, true],
  );
  assert.equal(ledger.history[0].title, 'Send 1.5 ETH');

  // "Done" leaves for Accounts; the next visit starts at step 0.
  await page.click('#sign-done');
  await waitRoute(page, 'accounts');
  await page.click('#rail a[href="#/sign"]');
  assert.equal((await review(page)).step, 'Request');
  await page.context().close();
});

test('a call the program cannot explain, or an unlimited approval, needs SIGN typed', async () => {
  const page = await openSign();
  const usdg = tokenBySymbol('USDG').address;
  const cases = [
    [
      { ...SEND, value: 0n, data: '0xdeadbeef' },
      'Quorvel cannot explain this call. Only continue if you built it yourself.',
      true,
    ],
    [
      { ...SEND, target: usdg, value: 0n, data: erc20ApproveData(TO, (1n << 256n) - 1n) },
      'There are warnings above. Read them first.',
      false,
    ],
  ];
  for (const [action, hint, unexplained] of cases) {
    await paste(page, toJson(request({ action })));
    await page.waitForSelector('#sign-typed');
    assert.equal(await page.textContent('#sign-typed-hint'), hint);
    assert.equal(await page.locator('.decoded.unexplained').count(), unexplained ? 1 : 0);
    await shot(page, unexplained ? '1-review-unexplained' : '1-review-approval');
    await audit(page, 'review of a dangerous action');
    const locked = () => page.isDisabled('#hold-sign');
    assert.equal(await locked(), true);
    for (const [typed, isLocked] of [
      ['sig', true],
      ['sign ', false],
      ['', true],
      ['SIGN ', false],
      ['SIGNED', true],
      ['  Sign', false],
    ]) {
      await page.fill('#sign-typed', typed);
      assert.equal(await locked(), isLocked, JSON.stringify(typed));
    }
    await page.click('text=Start over');
  }
  await page.context().close();
});

// Holds every vault write at the encryption until window.release() is called.
const holdWrites = (page) =>
  page.evaluate(() => {
    const encrypt = crypto.subtle.encrypt.bind(crypto.subtle);
    const gate = new Promise((resolve) => (window.release = resolve));
    crypto.subtle.encrypt = async (...args) => {
      await gate;
      return encrypt(...args);
    };
  });

// What the session holds of account 0's first tree, once a write has landed.
const waitUsed = (page, leaf) =>
  page.waitForFunction(async (l) => {
    const { session } = await import('/js/state.js');
    return session.vault.accounts[0].ledger.gens[0]?.used.includes(l);
  }, leaf);

test('the signing job: drawn again while it runs it signs one time; left, it still burns the key', async () => {
  const page = await openSign();
  await paste(page, toJson(request()));
  await page.waitForSelector('#hold-sign');
  await holdWrites(page);
  await holdToSign(page);
  await page.waitForSelector('.signing');
  await audit(page, 'signing');
  await page.evaluate(async () => {
    const { draw } = await import('/js/screens/sign.js');
    draw();
    draw();
  });
  // Nothing is revealed before the signature exists, and it cannot exist before the burn is written.
  assert.equal(await page.locator('.chain.lit').count(), 0);
  assert.equal(await page.textContent('.sign-status'), 'Burning the key, then signing...');
  await page.evaluate(() => window.release());
  await page.waitForSelector('#save-signed');
  let ledger = await ledgerOnDisk(page);
  assert.deepEqual(ledger.gens[0].used, [0]);
  assert.equal(ledger.history.length, 1);

  // "Sign another" (the chain has seen key 0), then leave during the signing: the job goes on
  // without the screen.
  await page.click('text=Sign another');
  await paste(page, toJson(request({ nonce: 2, nextLeaf: 1 })));
  await page.waitForSelector('#hold-sign');
  await holdWrites(page);
  await holdToSign(page);
  await page.waitForSelector('.signing');
  await page.click('#rail a[href="#/accounts"]');
  await page.evaluate(() => window.release());
  await waitUsed(page, 1);
  ledger = await ledgerOnDisk(page);
  assert.deepEqual(ledger.gens[0].used, [0, 1]);
  await page.click('#rail a[href="#/sign"]');
  await page.waitForSelector('.seg-tab');
  assert.equal((await review(page)).step, 'Request', 'a later visit starts at step 0');
  // Made and never handed out: offered again, and shown octet for octet as it was made.
  assert.equal(
    await page.textContent('.sign-steps .notice-warn strong'),
    'Key #1 was used for \u201cCancel the guardian recovery\u201d, but its signature was not handed out.',
  );
  await page.click('.sign-steps .notice-warn button');
  await page.waitForSelector('#save-signed');
  assert.deepEqual(await page.$$eval('.handout-info .chip', (c) => c.map((x) => x.textContent)), [
    'Verified offline',
    'Key #1 retired',
  ]);
  const kept = (await ledgerOnDisk(page)).gens[0].last;
  assert.equal(kept.handedOut, true);
  assert.equal(
    (await page.$$eval('.handout-info dd', (dd) => dd.map((d) => d.textContent)))[3],
    kept.digest,
  );
  await page.click('text=Sign another');
  assert.equal(await page.locator('.sign-steps .notice-warn').count(), 0, 'offered once');
  await paste(page, toJson(request({ nonce: 3, nextLeaf: 2 })));
  await page.waitForSelector('#hold-sign');
  assert.equal((await review(page)).checks[3][1], '#2 of 1,024, 1,021 left after');
  await page.context().close();
});

test('the rules changed between the review and the hold: the refusal, and nothing written', async () => {
  const page = await openSign();
  await paste(page, toJson(request({ nonce: 3 })));
  await page.waitForSelector('#hold-sign');
  // Meanwhile a later nonce was signed here (as from another request).
  await page.evaluate(async () => {
    const state = await import('/js/state.js');
    await state.mutate((doc) => ({
      ...doc,
      accounts: doc.accounts.map((a) => ({ ...a, ledger: { ...a.ledger, maxNonce: 4 } })),
    }));
  });
  const before = await ledgerOnDisk(page);
  await holdToSign(page);
  assert.equal((await refusalShown(page)).title, 'Older than what this computer already signed');
  assert.deepEqual(await ledgerOnDisk(page), before);
  await page.context().close();
});

test('a failing vault save: "Signing stopped.", no signature released, no frame shown', async () => {
  const page = await openSign();
  await paste(page, toJson(request()));
  await page.waitForSelector('#hold-sign');
  await page.evaluate(() => {
    window.setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = () => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    };
  });
  await holdToSign(page);
  await page.waitForSelector('.sign-failure .notice-danger');
  assert.equal(await page.textContent('.sign-status'), 'Signing stopped.');
  assert.equal(
    await page.textContent('.sign-failure .notice-body'),
    'No signature was released. The quota has been exceeded.',
  );
  assert.equal(await page.locator('.qr-stage, .verify-line.ok, .chain.lit').count(), 0);
  await audit(page, 'signing stopped');
  await shot(page, '2-signing-stopped');
  await page.evaluate(() => {
    Storage.prototype.setItem = window.setItem;
  });
  // Back to the review, planned again: nothing was burned, so the same key comes next.
  await page.click('.sign-failure >> text=Back');
  await page.waitForSelector('#hold-sign');
  assert.equal((await review(page)).checks[3][1], '#0 of 1,024, 1,023 left after');
  assert.deepEqual((await ledgerOnDisk(page)).gens, {});
  await page.context().close();
});

test('a request without an action: compose, review, change the action; its own action always wins', async () => {
  const page = await openSign();
  await paste(page, toJson(request({ action: null })));
  await page.waitForSelector('#compose-review');
  const pressed = () =>
    page.$$eval('.kind-btn[aria-pressed="true"]', (b) => b.map((x) => x.textContent));
  assert.deepEqual(await pressed(), ['Send ETH']);
  assert.equal(await page.textContent('.step-now .step-name'), 'Review');
  await audit(page, 'compose');
  await shot(page, '1-compose');
  // The form rejects: nothing happens but its messages.
  await page.click('#compose-review');
  assert.equal(await page.locator('#compose-review').count(), 1);
  await page.getByLabel('Send to').fill(TO);
  await page.getByLabel('Amount in ETH').fill('0.25');
  await page.click('#compose-review');
  await page.waitForSelector('#hold-sign');
  assert.equal(await page.textContent('.decoded-title'), 'Send 0.25 ETH');

  // Back to the last kind chosen, with a fresh form; another kind, reviewed.
  await page.click('text=Change the action');
  await page.waitForSelector('#compose-review');
  assert.deepEqual(await pressed(), ['Send ETH']);
  assert.equal(await page.getByLabel('Send to').inputValue(), '');
  await page.getByLabel('Send to').fill(TO);
  await page.click('.kind-btn >> text=Cancel recovery');
  assert.deepEqual(await pressed(), ['Cancel recovery']);
  await page.click('#compose-review');
  await page.waitForSelector('#hold-sign');
  assert.equal(await page.textContent('.decoded-title'), 'Cancel the guardian recovery');
  await page.click('text=Start over');

  // A request with its own action goes to its review; the waiting one stays waiting.
  const grant = {
    action: {
      kind: 'revoke',
      agent: '0x' + '6b'.repeat(20),
      token: '0x0000000000000000000000000000000000000000',
    },
  };
  await page.evaluate(async (w) => {
    (await import('/js/state.js')).session.pendingAction = w;
  }, grant);
  await paste(page, toJson(request()));
  await page.waitForSelector('#hold-sign');
  assert.equal(await page.textContent('.decoded-title'), 'Cancel the guardian recovery');
  assert.equal(await page.locator('text=Change the action').count(), 0);
  const still = await page.evaluate(
    async () => (await import('/js/state.js')).session.pendingAction,
  );
  assert.equal(still.action.kind, 'revoke');
  await page.click('text=Start over');
  await page.click('#drop-waiting');
  assert.equal(
    await page.evaluate(async () => (await import('/js/state.js')).session.pendingAction),
    null,
  );

  // Only the reserved key left, says the chain, and no action anywhere: refused before any form
  // shows.
  await paste(page, toJson(request({ action: null, nextLeaf: 1023 })));
  assert.equal(await page.textContent('.refusal-title'), 'Used up on the chain');
  await page.context().close();
});
