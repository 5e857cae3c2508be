// The program's window and its two file dialogs on small screens with no window manager, where
// nothing moves or shrinks a window that asks for too much: the geometry of each comes from X
// itself (xwininfo), and both dialogs open in the user's Documents folder, shown by what Return
// does there. Pictures of the screen go to artefacts/host/.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { toJson } from '../../sdk/src/index.js';
import { nodeSeal } from '../../ui/test/support/node-vault.js';
import { request, vaultDoc } from '../browser/sign-helpers.js';
import { HOST_BINARY, skipWithoutHost, startHost, tempDir, xDialog } from './harness.js';
import { artefact, step } from './page-steps.js';
import { startScreen } from './x-screen.js';

const config = JSON.parse(readFileSync(new URL('../../config/app.json', import.meta.url), 'utf8'));

// Typed through X, so lower-case letters, digits and "-" only.
const PASSWORD = 'fit-check-4663';

/** The one viewable window titled `title`, waiting for it to show. */
async function theWindow(screen, title) {
  assert.equal(await xDialog('wait', title, '20000'), 0, `no "${title}" window appeared`);
  const found = await screen.windows(title);
  assert.equal(found.length, 1, `"${title}" windows: ${JSON.stringify(found)}`);
  return found[0];
}

function assertInside(screen, rect, what) {
  const inside =
    rect.x >= 0 &&
    rect.y >= 0 &&
    rect.x + rect.width <= screen.width &&
    rect.y + rect.height <= screen.height;
  assert.ok(inside, `${what} at ${JSON.stringify(rect)} on ${screen.width} x ${screen.height}`);
}

/**
 * In the driven program, from its unlock screen to a request under review, what each step shows
 * once it is ready (`pixels` of `rect` on the screen) and the `centre` of the control to click
 * there: the unlock screen's title, the Sign link of the rail, the "Open file" tab, its drop area,
 * and the review's check code for `req`.
 */
async function learnTheWay(host, screen, req, size) {
  const seen = async (name, css) => {
    const rect = await step(
      host,
      `const node = await el(args[0]);
       // Settled: every animation that ends has ended.
       await until(() => document.getAnimations().every((a) =>
         a.playState !== 'running' || a.effect?.getComputedTiming().endTime === Infinity));
       await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
       const r = node.getBoundingClientRect();
       return { x: Math.ceil(r.left) + 2, y: Math.ceil(r.top) + 2,
                width: Math.floor(r.width) - 4, height: Math.floor(r.height) - 4 };`,
      css,
    );
    // The web view fills the window, which lies at the screen's corner: page and screen
    // coordinates are the same. The picture is taken once it no longer changes.
    let pixels = screen.region(rect);
    for (;;) {
      await new Promise((r) => setTimeout(r, 100));
      const again = screen.region(rect);
      if (again.equals(pixels)) break;
      pixels = again;
    }
    screen.shot(artefact(`host/fit-${size}-driven-${name}.png`));
    const centre = [rect.x + Math.floor(rect.width / 2), rect.y + Math.floor(rect.height / 2)];
    return { rect, pixels, centre: centre.map(String) };
  };
  const unlock = await seen('unlock', '.gate-title');
  await step(
    host,
    `await type('input[name="vault-password"]', args[0]);
     await click('#unlock-go');
     await until(() => route() === 'accounts');`,
    PASSWORD,
  );
  const rail = await seen('rail', '#rail a[href="#/sign"]');
  await step(host, `await click('#rail a[href="#/sign"]'); await until(() => route() === 'sign');`);
  const tab = await seen('tab', '.seg-tab[data-id="file"]');
  await step(host, `await click('.seg-tab[data-id="file"]');`);
  const drop = await seen('drop', '.drop-area');
  await step(
    host,
    `await click('.seg-tab[data-id="paste"]');
     await type('#paste-box', args[0]);
     await click('#paste-go');`,
    toJson(req),
  );
  const review = await seen('review', '.check-code');
  return { unlock, rail, tab, drop, review };
}

/** Waits until the process `pid` has ended (gone, or a zombie nobody reaped yet). */
async function ended(pid) {
  for (;;) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      if (stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')) return;
    } catch {
      return;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

/**
 * Waits until the screen shows what `seen` saw again: up to one pixel in a hundred may differ
 * clearly (text is drawn with slightly different edges from one run to the next).
 */
async function untilShown(screen, seen, limitMs = 30_000) {
  const until = Date.now() + limitMs;
  for (;;) {
    const now = screen.region(seen.rect);
    let differ = 0;
    for (let i = 0; i < now.length; i += 3) {
      const apart = Math.max(
        Math.abs(now[i] - seen.pixels[i]),
        Math.abs(now[i + 1] - seen.pixels[i + 1]),
        Math.abs(now[i + 2] - seen.pixels[i + 2]),
      );
      if (apart > 40) differ += 1;
    }
    if (differ * 100 <= now.length / 3) return;
    if (Date.now() > until) {
      screen.shot(artefact(`host/fit-not-shown-${seen.rect.x}-${seen.rect.y}.png`));
      throw new Error(
        `the screen never showed again what it showed at ${JSON.stringify(seen.rect)}`,
      );
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}

for (const [width, height] of [
  [960, 640],
  [1100, 720],
]) {
  const size = `${width}x${height}`;
  const suite = `at ${width} x ${height} with no window manager`;
  describe(suite, { skip: skipWithoutHost({ needsDisplay: false }) }, () => {
    let screen;
    let host;
    const outerDisplay = process.env.DISPLAY;
    const home = tempDir();
    const documents = join(home, 'Documents');
    const dataDir = join(home, 'data');
    const env = { QUORVEL_DATA_DIR: dataDir, HOME: home, XDG_CONFIG_HOME: join(home, '.config') };
    const req = request({ nonce: 12, nextLeaf: 2 });

    before(async () => {
      screen = await startScreen(width, height);
      // The program (through its driver) and the dialog player both use this screen.
      process.env.DISPLAY = screen.display;
      mkdirSync(documents);
      mkdirSync(dataDir);
      writeFileSync(join(dataDir, 'vault.tavu'), nodeSeal(PASSWORD, vaultDoc(), 1000));
      writeFileSync(join(documents, 'request.json'), toJson(req));
      host = await startHost({ env });
      await host.setTimeouts({ script: 60_000 });
    });
    after(async () => {
      await host?.close();
      screen?.close();
      process.env.DISPLAY = outerDisplay;
    });

    test('the window opens inside the screen, as large as it allows, never below its minimum', async () => {
      const rect = await theWindow(screen, config.window.title);
      assertInside(screen, rect, 'the window');
      assert.deepEqual(
        { width: rect.width, height: rect.height },
        {
          width: Math.max(config.window.minWidth, Math.min(config.window.width, width)),
          height: Math.max(config.window.minHeight, Math.min(config.window.height, height)),
        },
      );
    });

    test('"Save as" lies inside the screen and saves into Documents', async () => {
      const saved = host.run(async () => {
        const p = await import('./js/platform.js');
        return p.saveFile('fit-check.json', new TextEncoder().encode('{}'));
      });
      const rect = await theWindow(screen, 'Save as');
      assertInside(screen, rect, '"Save as"');
      screen.shot(artefact(`host/fit-${size}-save-as.png`));
      // Return takes the suggested name in the folder the dialog opened in.
      assert.equal(await xDialog('type', 'Save as', '', '20000'), 0);
      assert.equal(await saved, join(documents, 'fit-check.json'));
    });

    // Under WebKitWebDriver, WebKit answers a file input itself and shows no dialog. So the driven
    // program first shows how each step looks when ready and where its control is; then the
    // program started on its own, with no driver, is taken through the same steps by X input, as
    // a person would.
    test('"Open file" lies inside the screen and opens in Documents', async () => {
      const steps = await learnTheWay(host, screen, req, size);
      // One program at a time on a data folder: the driven one must be gone first.
      const driven = host.pid;
      await host.close();
      host = null;
      await ended(driven);
      const program = spawn(HOST_BINARY, [], { env: { ...process.env, ...env }, stdio: 'ignore' });
      try {
        await untilShown(screen, steps.unlock);
        assert.equal(await xDialog('type', config.window.title, PASSWORD, '20000'), 0);
        for (const name of ['rail', 'tab', 'drop']) {
          await untilShown(screen, steps[name]);
          assert.equal(await xDialog('click', ...steps[name].centre), 0);
        }
        const rect = await theWindow(screen, 'Open file');
        assertInside(screen, rect, '"Open file"');
        screen.shot(artefact(`host/fit-${size}-open-file.png`));
        // A name relative to the folder the dialog shows, typed and taken: found only if that
        // folder is Documents. The review then shows that request's check code.
        assert.equal(await xDialog('type', 'Open file', './request.json', '20000'), 0);
        await untilShown(screen, steps.review);
        screen.shot(artefact(`host/fit-${size}-review.png`));
      } finally {
        program.kill('SIGTERM');
      }
    });
  });
}
