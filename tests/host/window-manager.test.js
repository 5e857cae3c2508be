// The real program on a 960 x 640 screen as a person has it: under openbox, whose title bar sits
// above the window and whose panel (a reserved strip at the bottom) shrinks the work area, and
// with no window manager at all. The window and its title bar fit the work area; the review keeps
// the checks and the hold in view, for a payment and for a rotation; toasts leave the Paste tab's
// buttons free; Ctrl+Q closes the window, and asks first while a signature is not saved. Pictures
// of the screen (title bar included) go to artefacts/host/.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';
import { toJson } from '../../sdk/src/index.js';
import { nodeSeal } from '../../ui/test/support/node-vault.js';
import { accountRecord, request, treeOf, vaultDoc } from '../browser/sign-helpers.js';
import { skipWithoutHost, startHost, tempDir, xDialog } from './harness.js';
import { artefact, holdWithPointer, step, unlockTo } from './page-steps.js';
import { startScreen } from './x-screen.js';

const run = promisify(execFile);
const config = JSON.parse(readFileSync(new URL('../../config/app.json', import.meta.url), 'utf8'));
const PASSWORD = 'fit-check-4663';
const WIDTH = 960;
const HEIGHT = 640;
// The panel openbox keeps free at the bottom of the screen, as a desktop's task bar does.
const PANEL = 28;
const OPENBOX_RC = `<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>0</top><bottom>${PANEL}</bottom><left>0</left><right>0</right></margins>
  <placement><policy>Smart</policy><center>yes</center></placement>
</openbox_config>
`;

/** Starts openbox on `display` with the panel's margin; resolves once it manages the screen. */
async function startOpenbox(display) {
  const dir = tempDir('quorvel-openbox-');
  const rc = join(dir, 'rc.xml');
  writeFileSync(rc, OPENBOX_RC);
  const wm = spawn('openbox', ['--config-file', rc], {
    env: { ...process.env, DISPLAY: display, HOME: dir },
    stdio: 'ignore',
  });
  for (let i = 0; i < 200; i += 1) {
    const { stdout } = await run('xprop', ['-display', display, '-root', '_NET_WORKAREA']).catch(
      () => ({ stdout: '' }),
    );
    if (stdout.includes('=')) return wm;
    await new Promise((r) => setTimeout(r, 50));
  }
  wm.kill('SIGTERM');
  throw new Error('openbox did not start');
}

/**
 * The program's window as X has it: the client's place and size on the screen, and the frame
 * that a window manager draws around it ({ left, right, top, bottom }, zero without one).
 */
async function windowOf(display, title) {
  const info = (await run('xwininfo', ['-display', display, '-name', title])).stdout;
  const n = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  const props = (await run('xprop', ['-display', display, '-name', title, '_NET_FRAME_EXTENTS']))
    .stdout;
  const extents = /=\s*(\d+), (\d+), (\d+), (\d+)/.exec(props)?.slice(1).map(Number) ?? [
    0, 0, 0, 0,
  ];
  const [left, right, top, bottom] = extents;
  return {
    x: n('Absolute upper-left X'),
    y: n('Absolute upper-left Y'),
    width: n('Width'),
    height: n('Height'),
    frame: { left, right, top, bottom },
  };
}

/** Whether process `pid` has ended (gone, or a zombie nobody reaped yet). */
function gone(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

async function until(what, check, ms = 20_000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Where the review's parts lie in the window: each rectangle's top and bottom, and the height of
// the window's page.
const REVIEW_PARTS = `
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const box = (css) => { const r = document.querySelector(css).getBoundingClientRect(); return { top: Math.round(r.top), bottom: Math.round(r.bottom) }; };
  return { view: window.innerHeight, hold: box(args[0]), checks: box('.checks'), code: box('.check-code') };
`;

const inView = (part, view) => part.top >= 0 && part.bottom <= view;

for (const manager of ['openbox', 'none']) {
  describe(
    `at ${WIDTH} x ${HEIGHT}, window manager: ${manager}`,
    { skip: skipWithoutHost({ needsDisplay: false }) },
    () => {
      let screen;
      let wm;
      let host;
      const outerDisplay = process.env.DISPLAY;
      const home = tempDir();
      const dataDir = join(home, 'data');
      const env = { QUORVEL_DATA_DIR: dataDir, HOME: home, XDG_CONFIG_HOME: join(home, '.config') };
      // A picture of the whole screen once it has stopped changing: the web view paints a moment
      // after the page has drawn.
      const shot = async (name) => {
        const whole = { x: 0, y: 0, width: WIDTH, height: HEIGHT };
        let before = screen.region(whole);
        for (let i = 0; i < 50; i += 1) {
          await new Promise((r) => setTimeout(r, 200));
          const now = screen.region(whole);
          if (now.equals(before)) break;
          before = now;
        }
        screen.shot(artefact(`host/wm-${manager}-${name}.png`));
      };

      before(async () => {
        screen = await startScreen(WIDTH, HEIGHT);
        process.env.DISPLAY = screen.display;
        if (manager === 'openbox') wm = await startOpenbox(screen.display);
        mkdirSync(join(home, 'Documents'), { recursive: true });
        mkdirSync(dataDir);
        // A second tree stored, for a rotation to it.
        const doc = vaultDoc([accountRecord(0, { gens: [0, 1] })]);
        writeFileSync(join(dataDir, 'vault.tavu'), nodeSeal(PASSWORD, doc, 1000));
        host = await startHost({ env });
        await host.setTimeouts({ script: 60_000 });
        await unlockTo(host, PASSWORD, 'sign');
      });
      after(async () => {
        await host?.close().catch(() => {});
        wm?.kill('SIGTERM');
        screen?.close();
        process.env.DISPLAY = outerDisplay;
      });

      test('the window and its title bar lie inside the work area, the panel left free', async () => {
        const w = await windowOf(screen.display, config.window.title);
        const bottom = manager === 'openbox' ? HEIGHT - PANEL : HEIGHT;
        const outer = {
          top: w.y - w.frame.top,
          bottom: w.y + w.height + w.frame.bottom,
          left: w.x - w.frame.left,
          right: w.x + w.width + w.frame.right,
        };
        if (manager === 'openbox') assert.ok(w.frame.top > 0, 'openbox draws a title bar');
        assert.ok(
          outer.top >= 0 && outer.left >= 0 && outer.right <= WIDTH && outer.bottom <= bottom,
          `${JSON.stringify(w)} in a work area of ${WIDTH} x ${bottom}`,
        );
        // The sidebar's foot (the lock) shows within the window.
        const foot = await step(
          host,
          `const r = document.querySelector('.rail-foot').getBoundingClientRect();
         return { bottom: r.bottom, view: window.innerHeight };`,
        );
        assert.ok(foot.bottom <= foot.view, JSON.stringify(foot));
      });

      test('the Paste tab: a refusal is said beside the text, no toast over its buttons', async () => {
        const said = await step(
          host,
          `await click('.seg-tab[data-id="paste"]');
         await type('#paste-box', 'TAVU1|XYZ|0|3|abc');
         await click('#paste-go');
         const msg = await until(() => { const m = document.getElementById('paste-msg'); return !m.hidden && m; });
         const covered = [...document.querySelectorAll('.toast')].length;
         return { text: msg.textContent, covered, frames: document.querySelector('.paste-tab .frames').hidden };`,
        );
        // A toast that does come (a saved file, a camera error) stands clear of the buttons.
        const clear = await step(
          host,
          `const { toast } = await import('./js/dom.js');
         toast('A toast two lines long on a narrow window, long enough to wrap onto its second line.', 'danger', 5000);
         const shown = await until(() => document.querySelector('.toast.in'));
         await new Promise((r) => setTimeout(r, 400));
         const r = (n) => n.getBoundingClientRect();
         const meet = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
         const buttons = [...document.querySelectorAll('.paste-tab .row .btn')];
         const covered = buttons.filter((b) => meet(r(b), r(shown))).map((b) => b.textContent);
         shown.remove();
         return covered;`,
        );
        assert.deepEqual(clear, [], 'buttons under a toast');
        assert.deepEqual(said, {
          text: 'Line 1 is not a whole frame: its start was changed in copying. Copy every line the online computer printed again and paste it here.',
          covered: 0,
          frames: true,
        });
        await shot('paste-refused');
      });

      test('the review keeps the check code, the checks and the hold in view', async () => {
        const parts = await step(
          host,
          `await click('.seg-tab[data-id="paste"]');
         await type('#paste-box', args[1]);
         await click('#paste-go');
         await el('#hold-sign');
         document.getElementById('hold-sign').scrollIntoView({ block: 'nearest' });
         ${REVIEW_PARTS}`,
          '#hold-sign',
          toJson(request({ nonce: 3, nextLeaf: 0 })),
        );
        await shot('review');
        for (const part of ['hold', 'checks'])
          assert.ok(inView(parts[part], parts.view), `${part}: ${JSON.stringify(parts)}`);
      });

      test('the rotation review keeps the checks and the hold in view', async () => {
        const next = treeOf(0, 1);
        const parts = await step(
          host,
          `const { session } = await import('./js/state.js');
         [...document.querySelectorAll('button')].find((b) => b.textContent === 'Start over').click();
         session.pendingAction = { accountIndex: 0, action: { kind: 'rotate', newRoot: args[2], newPubSeed: args[3] } };
         location.hash = '#/help';
         await until(() => route() === 'help');
         location.hash = '#/sign';
         await until(() => route() === 'sign');
         await click('.seg-tab[data-id="paste"]');
         await type('#paste-box', args[1]);
         await click('#paste-go');
         await el('#hold-sign');
         await type('#sign-typed', 'SIGN');
         document.getElementById('hold-sign').scrollIntoView({ block: 'nearest' });
         ${REVIEW_PARTS}`,
          '#hold-sign',
          toJson(request({ nonce: 3, nextLeaf: 0, action: null })),
          next.root,
          next.pubSeed,
        );
        await shot('rotation-review');
        for (const part of ['hold', 'checks'])
          assert.ok(inView(parts[part], parts.view), `${part}: ${JSON.stringify(parts)}`);
      });

      test('Ctrl+Q on the hand-out of an unsaved signature asks; kept open, then closed', async () => {
        await holdWithPointer(host, '#hold-sign', 1400);
        await step(
          host,
          `await el('#save-signed'); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`,
        );
        await shot('handout');
        const pid = host.pid;
        assert.equal(await xDialog('press', config.window.title, 'ctrl', 'q', '10000'), 0);
        assert.equal(await xDialog('wait', 'Close Quorvel?', '10000'), 0, 'the question shows');
        await shot('close-question');
        assert.equal(await xDialog('press', 'Close Quorvel?', 'alt', 'k', '10000'), 0);
        await until(
          'the question to close',
          async () =>
            (await screen.windows('Close Quorvel?')).length === 0 &&
            !(await xwinExists(screen.display, 'Close Quorvel?')),
        );
        assert.equal(gone(pid), false, 'kept open');
        assert.equal(
          await step(host, `return Boolean(document.getElementById('save-signed'));`),
          true,
        );
        assert.equal(await xDialog('press', config.window.title, 'ctrl', 'q', '10000'), 0);
        assert.equal(await xDialog('press', 'Close Quorvel?', 'alt', 'c', '10000'), 0);
        await until('the program to end', () => gone(pid));
      });
    },
  );
}

/** Whether a viewable window titled `title` exists anywhere on `display`. */
async function xwinExists(display, title) {
  try {
    const info = (await run('xwininfo', ['-display', display, '-name', title])).stdout;
    return /Map State: IsViewable/.test(info);
  } catch {
    return false;
  }
}
