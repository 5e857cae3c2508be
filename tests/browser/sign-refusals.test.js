// The Sign screen's refusals and hard cases in Chromium, on vaults made in the test: every
// refusal with its title and message, the look into newer trees, a waiting rotation kept for its
// own account, a chain ahead of this computer, rotations to trees this vault did not make, bad
// input of every kind, and the camera's failures and late starts. Bad input must leave the
// vault on disk exactly as it was.

import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { getAddress } from 'ethers';
import {
  NETWORKS,
  packSigned,
  predictAccount,
  signRequest,
  toFrames,
  toJson,
  unpackTree,
} from '../../sdk/src/index.js';
import { closeAll } from './harness.js';
import { shots, waitRoute } from './gate-helpers.js';
import {
  CAMERA_SENTENCES,
  SEED,
  accountRecord,
  audit,
  framesOf,
  holdToSign,
  ledgerOnDisk,
  openSign,
  paste,
  quickTreeWorker,
  refusalShown,
  request,
  toastText,
  treeOf,
  vaultDoc,
  vaultOnDisk,
} from './sign-helpers.js';

after(closeAll);

const FORK = NETWORKS.find((n) => n.id === 'fork');
/** The address of account `index` on the fork network, as the page predicts it. */
const addressOf = (index) => {
  const t = treeOf(index, 0);
  return predictAccount(FORK.factory, FORK.implementation, t.root, t.pubSeed).toLowerCase();
};
const OTHER_ROOT = '0x' + '3c'.repeat(32);
const rotateTo = (index, generation) => {
  const t = treeOf(index, generation);
  return { kind: 'rotate', newRoot: t.root, newPubSeed: t.pubSeed };
};
// Screenshots at 1,100 and 1,000 px wide, for a look against the visual rules.
const shot = (page, name) => shots(page, `sign/${name}`);

/** Sets the waiting action through the page's own session. */
const setWaiting = (page, waiting) =>
  page.evaluate(async (w) => {
    const { session } = await import('/js/state.js');
    session.pendingAction = w;
  }, waiting);
const waiting = (page) =>
  page.evaluate(async () => (await import('/js/state.js')).session.pendingAction);

test('every refusal the screen can reach, with its title and message; "Rotate keys" leads to Accounts', async () => {
  // Tree 1 is used up as far as this computer knows: restored with every key said to be used.
  const doc = vaultDoc(
    [
      accountRecord(0, {
        gens: [0, 1, 2],
        ledger: {
          maxNonce: 5,
          gens: { 1: { used: [], maxLeaf: -1, seenNext: 1024 } },
          history: [],
        },
      }),
    ],
    { network: 'fork' },
  );
  const page = await openSign(doc);
  const mine = { account: addressOf(0), nonce: 5 };
  const cases = [
    [
      request({ ...mine, nonce: 4 }),
      'Older than what this computer already signed',
      // The next step names the request's account as EIP-55 mixed case, as tavu prints it.
      `This request is older than what this computer already signed. Signing again could reuse a one-time key. Make a new request on the online computer (tavu nonce ${getAddress(addressOf(0))}).`,
    ],
    [
      request({ ...mine, deadline: Math.floor(Date.now() / 1000) - 60 }),
      'This request has expired',
      'This request has expired. Ask the online computer for a new one with `tavu nonce`.',
    ],
    [
      request({ account: '0x' + '11'.repeat(20), root: OTHER_ROOT }),
      'Not an account on this computer',
      'No account on this computer belongs to this request. Check that it is for a seed you restored or created here.',
    ],
    [
      request({ ...mine, root: OTHER_ROOT }),
      'This account moved to a new tree',
      'This account moved to a tree this computer has not built. Rotate here first, or restore the newer tree from your seed.',
    ],
    [
      request({ ...mine, root: treeOf(0, 1).root }),
      'Time to rotate',
      'Only the last key of this tree is left, and it is kept for one thing: moving to a fresh tree. Rotate now.',
    ],
    [
      request({ ...mine, root: treeOf(0, 1).root, action: rotateTo(0, 2) }),
      'Every key in this tree is used',
      'Every key in this tree is used. Only your guardians can move this account now.',
    ],
    [
      request({ ...mine, nextLeaf: 1023 }),
      'Used up on the chain',
      'The request says the chain has used the keys of this tree up to #1022, which leaves none for this action, though this computer has keys of it left. If the chain is right, rotate to a fresh tree (or, with no key left at all, ask your guardians); if it is not, the online computer is wrong. Nothing was recorded: an honest request still signs.',
    ],
    [
      request({ ...mine, nextLeaf: 1024, action: rotateTo(0, 1) }),
      'Used up on the chain',
      'The request says the chain has used the keys of this tree up to #1023, which leaves none for this action, though this computer has keys of it left. If the chain is right, rotate to a fresh tree (or, with no key left at all, ask your guardians); if it is not, the online computer is wrong. Nothing was recorded: an honest request still signs.',
    ],
    [
      request({ ...mine, action: { kind: 'rotate', newRoot: OTHER_ROOT, newPubSeed: OTHER_ROOT } }),
      'Cannot sign this',
      'This rotation moves the account to a key tree this computer did not make for it. Only a rotation prepared on Accounts can be signed here.',
    ],
    [
      request({
        ...mine,
        action: {
          kind: 'execute',
          target: '0x' + 'cd'.repeat(20),
          value: 1n,
          data: '0x',
          gasLimit: 29_000_000n,
        },
      }),
      'More gas than a transaction carries',
      /^No transaction on Local fork \(test only\) can carry this action: relaying its signed gas of 29,000,000 takes up to 30,2\d\d,\d\d\d gas, and a block there holds 30,000,000, so the signature could never be used\.$/,
    ],
  ];
  for (const [req, title, message] of cases) {
    await paste(page, toJson(req));
    const shown = await refusalShown(page);
    assert.equal(shown.title, title);
    if (message instanceof RegExp) assert.match(shown.message, message);
    else assert.equal(shown.message, message);
    assert.equal(await page.textContent('.step-now .step-name'), 'Review');
    const buttons = await page.$$eval('.refusal-actions button', (b) =>
      b.map((x) => x.textContent),
    );
    const offers = {
      'Time to rotate': ['Try another request', 'Rotate keys'],
      'Used up on the chain': ['Try another request', 'Rotate keys'],
      'Cannot sign this': ['Try another request', 'Rotate keys'],
      'This account moved to a new tree': ['Try another request', 'Look in newer trees'],
    };
    assert.deepEqual(buttons, offers[title] ?? ['Try another request'], title);
    if (title === 'Time to rotate') {
      await audit(page, 'refusal');
      await shot(page, 'refusal');
    }
    await page.click('#refusal-again');
    await page.waitForSelector('.seg-tab');
  }

  // A waiting action the contract could not take is refused before anything is composed.
  await setWaiting(page, { action: { kind: 'mint' } });
  await paste(page, toJson(request({ ...mine, action: null })));
  assert.deepEqual(await refusalShown(page), {
    title: 'This request cannot be read',
    message: 'This is not a request this app can read: action.',
  });
  await page.click('#refusal-again');
  assert.equal(await waiting(page), null, '"Try another request" drops the waiting action');

  await paste(page, toJson(request({ ...mine, nextLeaf: 1023 })));
  await page.click('text=Rotate keys');
  await waitRoute(page, 'accounts');
  // Nothing refused wrote a key: only the chain's reports were remembered.
  const ledger = await ledgerOnDisk(page);
  assert.deepEqual(ledger.gens[0].used, []);
  assert.equal(ledger.history.length, 0);
  await page.context().close();
});

test('look in newer trees: found in the second one; after three misses it gives up', async () => {
  const page = await openSign(vaultDoc([accountRecord(0)], { network: 'fork' }));
  await quickTreeWorker(
    page,
    [1, 2, 3, 4, 5].map((g) => [0, g]),
  );
  await paste(page, toJson(request({ account: addressOf(0), root: treeOf(0, 2).root })));
  await refusalShown(page);
  await page.click('#look-ahead');
  await page.waitForSelector('#build-done');
  assert.equal(await page.textContent('#build-done'), 'Check the request again');
  await audit(page, 'look-ahead');
  await shot(page, 'refusal-look-ahead');
  await page.click('#build-done');
  await page.waitForSelector('#hold-sign');
  const root = await page.$$eval('.check', (c) => c[1].textContent);
  assert.equal(root, 'Tree root matchesgeneration 2');

  await page.click('text=Start over');
  await paste(page, toJson(request({ account: addressOf(0), root: OTHER_ROOT })));
  await page.click('#look-ahead');
  await page.waitForSelector('.build-status.is-bad');
  assert.equal(
    await page.textContent('.build-status'),
    'Could not finish: None of the next three trees of this seed has that root. The request may belong to another seed.',
  );
  // The trees built on the way stay stored.
  assert.deepEqual(Object.keys((await vaultOnDisk(page)).accounts[0].trees), [
    '0',
    '1',
    '2',
    '3',
    '4',
    '5',
  ]);
  await page.click('text=Go back');
  await page.waitForSelector('#look-ahead');
  await page.context().close();
});

test('a waiting rotation goes only with a request for its own account', async () => {
  const doc = vaultDoc([accountRecord(0), accountRecord(1, { gens: [0, 1] })]);
  const page = await openSign(doc);
  const rotation = { accountIndex: 1, action: rotateTo(1, 1) };
  await setWaiting(page, rotation);
  await page.click('#rail a[href="#/sign"]');
  await page.waitForSelector('.sign-steps .notice');
  assert.equal(
    await page.textContent('.sign-steps .notice-body'),
    'An action is ready to sign: Move to a fresh key tree. Bring a request and it will be attached. Drop it',
  );
  await shot(page, '0-scan-waiting');

  await paste(page, toJson(request({ action: null })));
  await page.waitForSelector('.sign-compose');
  assert.equal(
    await page.textContent('.sign-compose .notice-info .notice-body'),
    'A rotation waits for Account 2. This request is for another account, so it was left waiting.',
  );
  assert.deepEqual(await waiting(page), rotation, 'left waiting');

  // Leaving and coming back keeps the flow and the waiting action; a request for account 2 takes it.
  await page.click('#rail a[href="#/accounts"]');
  await page.click('#rail a[href="#/sign"]');
  await page.waitForSelector('.sign-compose');
  await page.click('text=Start over');
  await setWaiting(page, rotation);
  const forTwo = request({ action: null, root: treeOf(1, 0).root });
  await paste(page, toJson(forTwo));
  await page.waitForSelector('#hold-sign');
  assert.equal(await page.textContent('.decoded-title'), 'Move to a fresh key tree');
  assert.equal(await page.locator('text=Change the action').count(), 1);
  // Starting over keeps the prepared rotation waiting, in sight, until it is signed or dropped.
  await page.click('text=Start over');
  await page.waitForSelector('#drop-waiting');
  assert.deepEqual(await waiting(page), rotation, 'kept over a start over');
  await paste(page, toJson(forTwo));
  await page.waitForSelector('#hold-sign');
  assert.equal(await page.textContent('.decoded-title'), 'Move to a fresh key tree');
  await page.fill('#sign-typed', 'SIGN');
  await holdToSign(page);
  await page.waitForSelector('#save-signed');
  assert.equal(await waiting(page), null, 'signed, it waits no more');
  const account = (await vaultOnDisk(page)).accounts[1];
  assert.deepEqual(account.ledger.history[0].detail, {
    newRoot: rotation.action.newRoot,
    newPubSeed: rotation.action.newPubSeed,
  });
  await page.context().close();
});

test('a chain ahead of every key this computer burned or saw: the review says so, and it is remembered', async () => {
  // As restored from the words, with no key said to be used before.
  const page = await openSign();
  const CHAIN_AHEAD =
    'The chain reports keys used that this computer never signed. Another copy of this seed may be signing: stop it before you sign here.';
  await paste(page, toJson(request({ nextLeaf: 5 })));
  await page.waitForSelector('#hold-sign');
  assert.equal(await page.textContent('.decoded .notice-danger .notice-body'), CHAIN_AHEAD);
  assert.match(await page.textContent('.checks'), /#5 of 1,024/);
  await shot(page, '1-review-chain-ahead');
  await audit(page, 'review with the chain ahead');
  // Abandoned: the report stays in the ledger for this warning alone (the keys signing may use
  // move only when a request is signed), and the same report is no news any more.
  await page.click('text=Start over');
  await page.waitForFunction(async () => {
    const { session } = await import('/js/state.js');
    return session.vault.accounts[0].ledger.gens[0]?.reported === 5;
  });
  assert.deepEqual((await ledgerOnDisk(page)).gens[0], {
    used: [],
    maxLeaf: -1,
    seenNext: 0,
    reported: 5,
  });
  await paste(page, toJson(request({ nextLeaf: 5 })));
  await page.waitForSelector('#hold-sign');
  assert.equal(await page.locator('.notice-danger').count(), 0);
  await page.context().close();
});

test('a request carrying a rotation to the next tree this vault made is reviewed and signed', async () => {
  const page = await openSign(vaultDoc([accountRecord(0, { gens: [0, 1] })]));
  await paste(page, toJson(request({ action: rotateTo(0, 1) })));
  await page.waitForSelector('#hold-sign');
  assert.equal(await page.textContent('.decoded-title'), 'Move to a fresh key tree');
  await page.fill('#sign-typed', 'SIGN');
  await holdToSign(page);
  await page.waitForSelector('#save-signed');
  assert.equal((await ledgerOnDisk(page)).history[0].kind, 'rotate');
  await page.context().close();
});

test('bad input: the sentence beside the pasted text or a toast, frames dropped, nothing signed, no key burned', async () => {
  const page = await openSign();
  const before = await vaultOnDisk(page);
  const req = request();
  const [a0, a1] = framesOf(req, 120);
  const otherTransfer = framesOf(request({ nonce: 9 }), 120)[1];
  const tree = treeOf(0, 0);
  const signed = signRequest(
    SEED,
    { account: 0, generation: 0 },
    unpackTree({ account: 0, generation: 0 }, tree.pubSeed, Buffer.from(tree.packed, 'base64')),
    req,
    0,
  );
  const SIGNED =
    'This is a signed result, not a request. It goes to the online computer: tavu relay sends it.';
  const notWhole =
    'Line 1 is not a whole frame: its start was changed in copying. Copy every line the online computer printed again and paste it here.';
  const pasted = [
    ['TAVU1|XYZ|0|3|abc', notWhole],
    ['TAVU1|' + 'A'.repeat(10_000), notWhole],
    ['x'.repeat(10_000), 'This is not a Quorvel request. It should start with TAVU1| or {.'],
    ['{"v":1,', 'This text is not valid JSON.'],
    [toJson(signed), SIGNED],
    [toFrames(packSigned(signed)).join('\n'), SIGNED],
    [toJson({ ...req, v: 2 }), 'This is not a request this app can read: unknown version.'],
  ];
  // On the Paste tab the sentence stands beside the text, and no toast covers the buttons.
  for (const [text, message] of pasted) {
    await paste(page, text);
    await page.waitForFunction(
      (m) => document.getElementById('paste-msg')?.textContent === m,
      message,
    );
    assert.equal(await page.isHidden('.paste-tab .frames'), true, 'no frame count beside it');
  }
  assert.equal(await page.locator('.toast').count(), 0);
  // A frame of another transfer mid-way drops what was collected.
  await paste(page, a0);
  assert.equal(await page.textContent('.frames-text'), '1 of 3 frames');
  await page.fill('#paste-box', otherTransfer);
  await page.click('#paste-go');
  const stranger = 'Line 1 belongs to another request. Paste the frames of one request only.';
  assert.equal(await page.textContent('#paste-msg'), stranger);
  assert.equal(await page.inputValue('#paste-box'), otherTransfer, 'the text stays to be mended');
  assert.equal(await page.isHidden('.paste-tab .frames'), true);
  await page.fill('#paste-box', a1);
  await page.click('#paste-go');
  assert.equal(await page.textContent('.frames-text'), '1 of 3 frames', 'a fresh start');

  const files = [
    [Buffer.from([0x01, 0xff, 0xfe, 0x00, 0x7b]), 'This is not a request this app can read.'],
    [
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a]),
      'This is not a Quorvel request. It should start with TAVU1| or {.',
    ],
    [Buffer.from(packSigned(signed)), SIGNED],
  ];
  await page.click('.seg-tab[data-id="file"]');
  for (const [buffer, message] of files) {
    await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
    await page.setInputFiles('#file-pick', {
      name: 'x.bin',
      mimeType: 'application/octet-stream',
      buffer,
    });
    assert.equal(await toastText(page, 'danger'), message);
  }
  assert.deepEqual(await vaultOnDisk(page), before, 'the vault on disk is untouched');
  await page.context().close();
});

test('the camera refused, missing, busy or unusable: its sentence in the error line, Paste still there', async () => {
  const page = await openSign();
  for (const [name, sentence] of Object.entries(CAMERA_SENTENCES)) {
    await page.evaluate((n) => {
      navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('no', n));
      navigator.mediaDevices.enumerateDevices = async () => [{ kind: 'videoinput' }];
    }, name);
    await page.click('#cam-start');
    await page.waitForSelector('.cam-error:not([hidden])');
    assert.equal(await page.textContent('.cam-error'), sentence);
    assert.equal(await page.isEnabled('#cam-start'), true);
    if (name === 'NotFoundError') await shot(page, '0-scan-no-camera');
  }
  await audit(page, 'camera error');
  await page.context().close();
});

test('a camera that finishes starting after the user left the tab or the screen is stopped at once', async () => {
  const page = await openSign();
  await page.evaluate(() => {
    // The system takes its time: the stream is handed over only when the test says so.
    window.tracks = [];
    navigator.mediaDevices.getUserMedia = () =>
      new Promise((resolve) => {
        window.grant = () => {
          const canvas = document.createElement('canvas');
          canvas.getContext('2d').fillRect(0, 0, 1, 1);
          const stream = canvas.captureStream(5);
          window.tracks.push(...stream.getTracks());
          resolve(stream);
        };
      });
  });
  const ended = () => page.evaluate(() => window.tracks.map((t) => t.readyState));
  const leaveBy = [
    () => page.click('.seg-tab[data-id="paste"]'),
    () => page.click('#rail a[href="#/accounts"]'),
  ];
  for (const leave of leaveBy) {
    await page.click('#rail a[href="#/sign"]');
    await page.click('.seg-tab[data-id="scan"]');
    await page.click('#cam-start');
    await page.waitForFunction(() => typeof window.grant === 'function');
    await leave();
    await page.evaluate(() => {
      window.grant();
      window.grant = null;
    });
    await page.waitForFunction(() => window.tracks.every((t) => t.readyState === 'ended'));
  }
  assert.deepEqual(await ended(), ['ended', 'ended']);
  // Started and running, the camera stops when a request is accepted.
  await page.click('#rail a[href="#/sign"]');
  await page.click('.seg-tab[data-id="scan"]');
  await page.click('#cam-start');
  await page.waitForFunction(() => typeof window.grant === 'function');
  await page.evaluate(() => window.grant());
  await page.waitForSelector('#cam-stop:not([hidden])');
  await page.click('.seg-tab[data-id="paste"]');
  await page.waitForFunction(() => window.tracks.every((t) => t.readyState === 'ended'));
  await page.context().close();
});
