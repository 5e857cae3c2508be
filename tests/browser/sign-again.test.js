// The Sign screen over a signature the chain has not seen yet, in Chromium: a second request for
// the nonce just signed offers "Show it again" first and a new key only once LOST is typed; the
// very same request gets its signature back and nothing else; and a vault put back from an older
// copy of browser storage is lifted to the witness at unlock, with the danger notice.

import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { toJson } from '../../sdk/src/index.js';
import { closeAll } from './harness.js';
import { shots, waitRoute } from './gate-helpers.js';
import {
  PASSWORD,
  audit,
  holdToSign,
  ledgerOnDisk,
  openSign,
  paste,
  request,
} from './sign-helpers.js';

after(closeAll);

const shot = (page, name) => shots(page, `sign/${name}`);
const SEND = {
  kind: 'execute',
  target: '0x' + '7e'.repeat(20),
  value: 1_500_000_000_000_000_000n,
  data: '0x',
  gasLimit: 200_000n,
};

/** Signs the request on the screen and waits for the hand-out; its digest and key. */
async function signOnScreen(page, req) {
  await paste(page, toJson(req));
  await page.waitForSelector('#hold-sign');
  await holdToSign(page);
  await page.waitForSelector('#save-signed');
  const info = await page.$$eval('.handout-info dd', (dd) => dd.map((d) => d.textContent));
  return { key: info[2], digest: info[3] };
}

test('a second request for the nonce just signed: "Show it again" first, a new key only after LOST', async () => {
  const page = await openSign();
  const first = await signOnScreen(page, request({ nonce: 7, nextLeaf: 0, action: SEND }));
  assert.equal(first.key, '#0 of 1,024, tree 0');
  await page.click('text=Sign another');

  // The online computer asks again for nonce 7: the chain has not seen key 0.
  const second = request({ nonce: 7, nextLeaf: 0, action: { ...SEND, value: 2n } });
  await paste(page, toJson(second));
  await page.waitForSelector('#in-flight');
  assert.equal(await page.locator('#hold-sign').count(), 0, 'no hold before the user says so');
  assert.match(
    await page.textContent('#in-flight .notice-warn'),
    /^Not on the chain yet\. Key #0 was used for “Send 1\.5 ETH” \(nonce 7, just now\) and has not reached the chain yet\. Show it again to hand out that very signature\.$/,
  );
  // "Show it again" is the first thing the keyboard reaches in the block.
  const order = await page.$$eval('#in-flight button, #in-flight input', (els) =>
    els.map((e) => e.id || e.textContent),
  );
  assert.deepEqual(order.slice(0, 3), ['show-again', 'lost-typed', 'sign-anew']);
  assert.equal(await page.isDisabled('#sign-anew'), true);
  assert.equal(await page.textContent('#sign-anew'), 'It is lost: sign this with key #1');
  assert.match(await page.textContent('.checks-panel .fine'), /^No key is burned while key #0/);
  await audit(page, 'review over a signature in flight');
  await shot(page, '1-review-in-flight');

  // Shown again: the very signature, no key burned.
  await page.click('#show-again');
  await page.waitForSelector('#save-signed');
  const shown = await page.$$eval('.handout-info dd', (dd) => dd.map((d) => d.textContent));
  assert.deepEqual([shown[2], shown[3]], [first.key, first.digest]);
  assert.deepEqual((await ledgerOnDisk(page)).gens[0].used, [0]);
  await page.click('text=Sign another');

  // Said to be lost: typed (any case), the danger choice unlocks and the review holds key 1.
  await paste(page, toJson(second));
  await page.waitForSelector('#in-flight');
  await page.fill('#lost-typed', 'los');
  assert.equal(await page.isDisabled('#sign-anew'), true);
  await page.fill('#lost-typed', ' lost ');
  assert.equal(await page.isDisabled('#sign-anew'), false);
  await page.click('#sign-anew');
  await page.waitForSelector('#hold-sign');
  assert.match(
    await page.textContent('.decoded .notice-warn'),
    /^You said the signature of key #0 is lost\. This request is signed with key #1 instead\.$/,
  );
  await shot(page, '1-review-lost');
  await holdToSign(page);
  await page.waitForSelector('#save-signed');
  assert.deepEqual((await ledgerOnDisk(page)).gens[0].used, [0, 1]);
  await page.context().close();
});

test('the very same request again gets its signature back, never a second key', async () => {
  const page = await openSign();
  const req = request({ nonce: 3, nextLeaf: 0, action: SEND });
  const first = await signOnScreen(page, req);
  await page.click('text=Sign another');
  await paste(page, toJson(req));
  await page.waitForSelector('#in-flight');
  assert.match(
    await page.textContent('#in-flight .notice-info'),
    /^Signed already\. This request was signed with key #0 \(nonce 3, just now\)\. This computer cannot see whether it was relayed\. If it was, this request is used up: make a new one on the online computer\. If not, show it again and relay it\./,
  );
  // The checks say which key waits, never a green key for this request.
  assert.deepEqual(
    await page.$eval('.checks .check:has-text("One-time key")', (li) => [
      li.className,
      li.querySelector('.check-value').textContent,
    ]),
    ['check check-warn', '#0 used, not on the chain yet'],
  );
  assert.equal(await page.locator('#sign-anew, #hold-sign').count(), 0);
  // The check code is the one of the signature that would be handed out.
  assert.equal(
    await page.textContent('.check-code'),
    `Check code ${first.digest.slice(2, 10).toUpperCase()}`,
  );
  await shot(page, '1-review-same');
  await page.click('#show-again');
  await page.waitForSelector('#save-signed');
  const shown = await page.$$eval('.handout-info dd', (dd) => dd.map((d) => d.textContent));
  assert.equal(shown[3], first.digest);
  await page.context().close();
});

test('an older copy of the vault put back: lifted at unlock, saved, and the user is told', async () => {
  const page = await openSign();
  await signOnScreen(page, request({ nonce: 1, nextLeaf: 0, action: SEND }));
  const older = await page.evaluate(() => localStorage.getItem('quorvel.vault'));
  await page.click('text=Sign another');
  await signOnScreen(page, request({ nonce: 2, nextLeaf: 1, action: SEND }));
  await page.click('text=Sign another');
  await signOnScreen(page, request({ nonce: 3, nextLeaf: 2, action: SEND }));

  // The copy from after the first signing comes back, as a restored backup would.
  await page.evaluate((blob) => localStorage.setItem('quorvel.vault', blob), older);
  await page.reload();
  await page.waitForSelector('#app[data-ready="1"]');
  await page.fill('input[name="vault-password"]', PASSWORD);
  await page.click('#unlock-go');
  await page.waitForSelector('#modal-root .notice-danger');
  assert.equal(await page.textContent('#modal-root .modal-title'), 'Opened an older copy');
  assert.equal(
    await page.textContent('#modal-root .notice-danger .notice-body'),
    'This vault is older than the one this computer last saved. Another copy signed after this one was made (a snapshot put back, the backup copied over the vault file, or a copy of the folder open at the same time); so that no key signs twice, this vault now starts after every key that copy used, with 2 of its keys passed over.',
  );
  await audit(page, 'older copy notice');
  await shot(page, 'unlock-older-copy');
  await page.click('#backup-ok');
  await waitRoute(page, 'sign');
  assert.equal((await ledgerOnDisk(page)).gens[0].witnessed, 2, 'saved at once');

  // The chain saw key 0 only: the request for key 1 is in flight over keys this copy lacks.
  await paste(page, toJson(request({ nonce: 2, nextLeaf: 1, action: { ...SEND, value: 9n } })));
  await page.waitForSelector('#in-flight');
  assert.match(
    await page.textContent('#in-flight .notice-warn'),
    /^Not on the chain yet\. Key #2 was used by another copy of this vault and has not reached the chain yet\. Its signature is not in this copy\.$/,
  );
  assert.equal(await page.locator('#show-again').count(), 0);
  assert.equal(await page.textContent('#sign-anew'), 'It is lost: sign this with key #3');
  await page.context().close();
});
