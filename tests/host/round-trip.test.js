// The whole round trip of the README on a local chain with the real program, in a window of the
// smallest size the program allows (960 x 640) and of its default size (1,100 x 720): a vault
// made by the create flow; each account created on the chain by `tavu deploy --card`, from the
// card file saved through "Save as" and from the card's animated code read off the window by a
// real QR decoder; `tavu nonce` requests pasted into Sign, half of one first; the program signs
// them and saves the signed files; `tavu relay` sends them and the chain pays, with the same
// check code on both sides. Then a rotation prepared on Accounts is signed, followed on Accounts
// until a request under the new tree is signed, and relayed; the old request is refused with its
// next step. With QUORVEL_TRIP_SHOTS=1 each step's screen goes to artefacts/host/trip-<size>/:
// on a busy machine a WebDriver screenshot of this window now and then hangs for minutes, so the
// test command takes only those the test reads (the card's code).

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import jsQR from 'jsqr';
import { PNG } from 'pngjs';
import { checksumAddress, fromJson, predictAccount } from '../../sdk/src/index.js';
import { ETHER, useChain } from '../online/chain-fixture.js';
import { skipWithoutHost } from './harness.js';
import {
  artefact,
  createInDemo,
  saveThrough,
  signInProgram,
  step,
  storedTrees,
} from './page-steps.js';
import { PASSWORD, startRoundTrip } from './round-trip-fixture.js';

const RECIPIENT = '0x00000000000000000000000000000000000f00d5';
const SIZES = [
  { width: 960, height: 640 },
  { width: 1100, height: 720 },
];

const STEP_SHOTS = process.env.QUORVEL_TRIP_SHOTS === '1';

// Two animation frames, so that a screenshot shows what was last drawn.
const SETTLED = `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`;

for (const size of SIZES) {
  const where = `${size.width}x${size.height}`;

  describe(
    `a whole round trip on a local chain at ${size.width} x ${size.height}`,
    {
      skip: skipWithoutHost(),
    },
    () => {
      const chain = useChain();
      let trip;
      let account;
      let shots = 0;

      // The window as it is now, as the user sees it, when the steps' screenshots are asked for.
      const shot = async (name) => {
        if (!STEP_SHOTS) return;
        await step(trip.host, SETTLED);
        shots += 1;
        const file = artefact(`host/trip-${where}/${String(shots).padStart(2, '0')}-${name}.png`);
        writeFileSync(file, Buffer.from(await trip.host.screenshot(), 'base64'));
      };
      const shotAs = (prefix) => (name) => shot(`${prefix}-${name}`);

      // Opens Accounts afresh, on the account named `name`.
      const accountsOn = (name) =>
        step(
          trip.host,
          `location.hash = '#/help';
         await until(() => route() === 'help');
         location.hash = '#/accounts';
         await until(() => route() === 'accounts');
         const tab = [...document.querySelectorAll('.acct-tabs [role="tab"]')].find((t) => t.textContent === args[0]);
         if (tab && tab.getAttribute('aria-selected') !== 'true') tab.click();
         await until(() => document.getElementById('acct-name')?.textContent === args[0]);
         ${SETTLED}
         return {
           address: document.getElementById('acct-address')?.textContent,
           chips: [...document.querySelectorAll('.acct-panel .chip')].map((c) => c.textContent),
           left: document.getElementById('keys-left').textContent,
           rotation: document.getElementById('rotation-signed')?.textContent ?? null,
         };`,
          name,
        );

      // Opens the account card of the account on screen.
      const openCard = () =>
        step(
          trip.host,
          `await click('#account-card');
         await until(() => document.querySelector('.scrim.in .card-dialog'));
         ${SETTLED}`,
        );
      const closeCard = () =>
        step(
          trip.host,
          `document.querySelector('[role="dialog"] .modal-close').click();
         await until(() => !document.querySelector('[role="dialog"]'));`,
        );

      // The frames of the card's animated code, each read by a real QR decoder from a screenshot
      // of the program's window, stepping with "Next frame".
      const cardFromWindow = async () => {
        const texts = new Set();
        const total = await step(
          trip.host,
          `return Number(document.querySelector('.card-dialog .qr-count').textContent.split(' / ')[1]);`,
        );
        // Paused first, so that the loop cannot move on between two readings.
        await step(
          trip.host,
          `const play = document.querySelector('.card-dialog .qr-play');
           if (play.textContent === 'Pause') play.click();`,
        );
        for (let i = 0; i < total; i++) {
          await step(
            trip.host,
            `const count = () => document.querySelector('.card-dialog .qr-count').textContent;
           const before = count();
           if (${total} > 1) {
             document.querySelector('.card-dialog button[aria-label="Next frame"]').click();
             await until(() => count() !== before);
           }
           ${SETTLED}`,
          );
          const png = PNG.sync.read(Buffer.from(await trip.host.screenshot(), 'base64'));
          const code = jsQR(new Uint8ClampedArray(png.data), png.width, png.height, {
            inversionAttempts: 'dontInvert',
          });
          assert.ok(code, `frame ${i + 1} of the card is read from the window`);
          texts.add(code.data);
        }
        assert.equal(texts.size, total);
        return [...texts];
      };

      // Asks for a transfer of `wei` to the recipient, signs it in the program and relays it;
      // returns the key the program used. Both sides name the same check code.
      const payAndRelay = async (wei, name, options = {}) => {
        const send = {
          kind: 'execute',
          target: RECIPIENT,
          value: wei,
          data: '0x',
          gasLimit: 200_000n,
        };
        const frames = await trip.tavu(
          'nonce',
          account,
          '--action',
          trip.actionFile(send),
          '--no-qr',
        );
        const asked = trip
          .lastErr()
          .match(/^Check code ([0-9A-F]{8}), if signed with key #(\d+)\.$/m);
        const lines = frames.split('\n');
        const signed = await signInProgram(trip.host, frames, {
          shot: shotAs(name),
          partial: options.partial ? lines.slice(0, -1).join('\n') : undefined,
        });
        assert.ok(signed.path, JSON.stringify(signed));
        if (options.partial) {
          assert.equal(
            signed.missing,
            `Frame ${lines.length} of ${lines.length} is missing. Paste every line the online computer printed.`,
          );
        }
        assert.deepEqual([signed.code, signed.leaf], [asked[1], Number(asked[2])]);
        const before = await chain.provider.getBalance(RECIPIENT);
        const relayed = await trip.tavu('relay', signed.path);
        assert.match(
          relayed,
          new RegExp(
            `^Relayed: Send [0-9.]+ ETH\\.\\nCheck code ${signed.code}, signed with key #${signed.leaf}\\.\\nTransaction: 0x[0-9a-f]{64}\\nGas used: \\d+\\n`,
          ),
        );
        assert.equal(
          await chain.provider.getBalance(RECIPIENT),
          before + wei,
          'the recipient is paid',
        );
        return signed.leaf;
      };

      before(async () => {
        trip = await startRoundTrip(chain);
        await trip.host.setWindowRect({ x: 0, y: 0, ...size });
      });
      after(() => trip?.close());

      test('the window has the size of the trip', async () => {
        const inner = await step(trip.host, `return [innerWidth, innerHeight];`);
        assert.deepEqual(inner, [size.width, size.height]);
      });

      test('tavu deploy --card creates each account where the program shows it: from the saved card file, and from the card code read off the window', async () => {
        const shown = await createInDemo(trip.host, PASSWORD);
        assert.match(shown.status, /^Done in /);
        await shot('accounts-created');
        const { 0: first } = await storedTrees(trip.host);
        const expected = predictAccount(
          chain.factory.target,
          chain.implementation,
          first.root,
          first.pubSeed,
        );
        assert.equal((await accountsOn('Account 1')).address, expected);

        await openCard();
        await shot('account-card');
        const { path } = await saveThrough(trip.host, '#save-card', '#card-saved-path');
        assert.match(path, /\/tavu-account-[0-9a-f]{8}\.json$/);
        await closeCard();
        account = await trip.tavu('deploy', '--card', path, '--fund', '5');
        assert.equal(account, expected);
        assert.equal(await chain.provider.getBalance(account), 5n * ETHER);

        // A second account, created on the chain from the code on the screen.
        await step(
          trip.host,
          `await click('#add-account');
         await click('#build-done');
         await until(() => document.getElementById('acct-name')?.textContent === 'Account 2');`,
        );
        await openCard();
        const frames = await cardFromWindow();
        await shot('account-2-card');
        await closeCard();
        const second = await trip.tavu('deploy', '--card', frames.join('\n'));
        assert.equal(second, (await accountsOn('Account 2')).address);
        assert.notEqual(second, account);
        assert.equal(checksumAddress(second), second);
        await accountsOn('Account 1');
      });

      test('a transfer requested by tavu, pasted in two goes, signed in the program and relayed pays; the next uses the next key', async () => {
        assert.equal(await payAndRelay(ETHER / 4n, 'pay-1', { partial: true }), 0);
        assert.equal(await payAndRelay(ETHER / 8n, 'pay-2'), 1);
      });

      test('a rotation prepared on Accounts, signed and followed there, relayed: the chain moves to the new tree', async () => {
        await step(
          trip.host,
          `location.hash = '#/accounts';
          await until(() => route() === 'accounts');
          await click('#rotate-keys');
          await click('#rotate-go');
          await click('#build-done');
          await until(() => route() === 'sign');`,
        );
        const trees = await storedTrees(trip.host);
        // No action in the request: the program signs the rotation waiting for one.
        const oldRootRequest = await trip.tavu('nonce', account, '--no-qr');
        const signed = await signInProgram(trip.host, oldRootRequest, { shot: shotAs('rotate') });
        assert.equal(signed.leaf, 2);

        // Until a request names the new root, Accounts says where the rotation stands.
        const waiting = await accountsOn('Account 1');
        assert.equal(
          waiting.rotation,
          'Rotation to tree 1 signed with key #2: relay it, then the next request moves this account to it.',
        );
        assert.ok(waiting.chips.includes('Generation 0'));
        await shot('accounts-rotation-signed');

        const relayed = await trip.tavu('relay', signed.path);
        assert.match(relayed, new RegExp(`Check code ${signed.code}, signed with key #2\\.`));
        assert.match(relayed, new RegExp(`The account now trusts root ${trees[1].root}\\.`));
        const status = fromJson(await trip.tavu('status', account, '--json'));
        assert.deepEqual(
          [status.root, status.pubSeed, status.nextLeaf],
          [trees[1].root, trees[1].pubSeed, 0],
        );

        // The new tree signs from its first key on; the request made for the old root is refused,
        // with what to do instead.
        assert.equal(await payAndRelay(ETHER / 16n, 'pay-new-tree'), 0);
        const refused = await signInProgram(trip.host, oldRootRequest, { shot: shotAs('stale') });
        assert.deepEqual(refused.refused, {
          title: 'Older than what this computer already signed',
          message: `This request is older than what this computer already signed. Signing again could reuse a one-time key. Make a new request on the online computer (tavu nonce ${account}).`,
        });

        // Accounts, drawn afresh, shows the account on its new tree with one key used.
        const moved = await accountsOn('Account 1');
        assert.deepEqual(
          [moved.chips[0], moved.left, moved.rotation],
          ['Generation 1', '1,023', null],
        );
        await shot('accounts-new-tree');
      });
    },
  );
}
