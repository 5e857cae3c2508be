// The hold button, the QR player and the camera scanner in Chromium under the page's content
// policy. Time is Playwright's clock where the tests are about durations; the camera reads real
// pixels from a canvas stream standing in for the device, and its failures are the browser's own
// error names.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useServedBrowser, openToolkit } from './shell-fixture.js';
import { CAMERA_SENTENCES } from './sign-helpers.js';

const env = useServedBrowser();

/** A bare page under the policy with the toolkit, the QR reader and the controls on window.ctl. */
async function openControls(options) {
  const page = await openToolkit(env.browser, env.server.url, options);
  await page.addStyleTag({ url: 'css/sign.css' });
  await page.addScriptTag({ url: 'js/vendor/jsQR.js' });
  await page.evaluate(async () => {
    window.ctl = {
      ...(await import('/js/controls/hold-button.js')),
      ...(await import('/js/controls/qr-player.js')),
      ...(await import('/js/controls/camera.js')),
    };
  });
  return page;
}

// A hold button in the main area that counts its confirmations on window.confirms.
const mountHold = (page, options = {}) =>
  page.evaluate((o) => {
    window.confirms = 0;
    const b = window.ctl.holdButton({
      label: 'Hold to sign',
      id: 'hold',
      onConfirm: () => (window.confirms += 1),
      ...o,
    });
    document.getElementById('main').replaceChildren(b);
  }, options);

const holdState = (page) =>
  page.evaluate(() => {
    const b = document.getElementById('hold');
    return {
      confirms: window.confirms,
      fill: b.querySelector('.hold-fill').style.transform,
      label: b.querySelector('.hold-label').textContent,
      cls: b.className,
      disabled: b.disabled,
    };
  });

/** The controls page on Playwright's clock, paused, with a hold button mounted. */
async function openHold(contextOptions) {
  const page = await openControls(contextOptions);
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await mountHold(page);
  assert.equal(
    await page.getAttribute('#hold', 'aria-label'),
    'Hold to sign. Press and hold for 1.1 seconds.',
  );
  return page;
}

async function pressHold(page) {
  const box = await page.locator('#hold').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
}

test('hold: let go at 1,000 ms of 1,100 and nothing happens; a full hold confirms one time', async () => {
  const page = await openHold();

  await pressHold(page);
  await page.clock.runFor(500);
  const midway = await holdState(page);
  assert.match(midway.cls, /\bholding\b/);
  assert.equal(midway.label, 'Keep holding');
  await page.clock.runFor(500);
  await page.mouse.up();
  assert.deepEqual(await holdState(page), {
    confirms: 0,
    fill: 'scaleX(0)',
    label: 'Hold to sign',
    cls: 'hold-btn',
    disabled: false,
  });

  await pressHold(page);
  await page.clock.runFor(1150);
  await page.mouse.up();
  await page.clock.runFor(100);
  assert.deepEqual(await holdState(page), {
    confirms: 1,
    fill: 'scaleX(1)',
    label: 'Signing...',
    cls: 'hold-btn done',
    disabled: true,
  });
  // Confirmed: every further gesture is ignored until reset.
  await pressHold(page);
  await page.clock.runFor(1200);
  await page.mouse.up();
  assert.equal((await holdState(page)).confirms, 1);
  await page.evaluate(() => document.getElementById('hold').reset());
  assert.deepEqual(await holdState(page), {
    confirms: 1,
    fill: 'scaleX(0)',
    label: 'Hold to sign',
    cls: 'hold-btn',
    disabled: false,
  });
  await page.context().close();
});

test('hold with Space: a full hold confirms, a key repeat does not start it again, Enter too', async () => {
  const page = await openHold();
  await page.focus('#hold');
  await page.keyboard.down('Space');
  await page.clock.runFor(600);
  // An automatic repeat arrives while the key stays down: the hold keeps its start.
  await page.dispatchEvent('#hold', 'keydown', { key: ' ', repeat: true });
  await page.clock.runFor(550);
  await page.keyboard.up('Space');
  assert.equal((await holdState(page)).confirms, 1);

  await page.evaluate(() => document.getElementById('hold').reset());
  await page.keyboard.down('Enter');
  await page.clock.runFor(300);
  await page.keyboard.up('Enter');
  await page.clock.runFor(1000);
  const early = await holdState(page);
  assert.equal(early.confirms, 1, 'Enter let go early');
  assert.equal(early.fill, 'scaleX(0)');

  // A disabled button ignores the press.
  await mountHold(page, { disabled: true });
  await pressHold(page);
  await page.clock.runFor(1200);
  await page.mouse.up();
  assert.equal((await holdState(page)).confirms, 0);
  await page.context().close();
});

test('hold under reduced motion: 700 ms confirms, the label still says 1.1 seconds', async () => {
  const page = await openHold({ reducedMotion: 'reduce' });
  await pressHold(page);
  await page.clock.runFor(650);
  assert.equal((await holdState(page)).confirms, 0);
  // Animation frames come every 16 ms: the first one at or after 700 ms confirms.
  await page.clock.runFor(70);
  assert.equal((await holdState(page)).confirms, 1);
  await page.mouse.up();
  await page.context().close();
});

// A player of `n` frames in the main area; its state and what it shows.
const mountPlayer = (page, n, fps) =>
  page.evaluate(
    ([count, rate]) => {
      const frames = Array.from(
        { length: count },
        (_, i) => `TAVU1|00000000|${i}|${count}|frame${i}`,
      );
      window.player = window.ctl.qrPlayer(frames, rate, 'A caption.');
      document.getElementById('main').replaceChildren(window.player);
    },
    [n, fps],
  );
const playerView = (page) =>
  page.evaluate(() => {
    const p = window.player;
    return {
      ...p.state(),
      counter: p.querySelector('.qr-count').textContent,
      shown: [...p.querySelectorAll('.qr-stage img')].findIndex((img) => !img.hidden),
      lit: [...p.querySelectorAll('.qr-dot')].findIndex((d) => d.classList.contains('on')),
      dots: p.querySelectorAll('.qr-dot').length,
      play: p.querySelector('.qr-play').textContent,
    };
  });

test('QR player: plays and wraps, steps and pauses, keeps its speed, stops when removed', async () => {
  const page = await openControls();
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await mountPlayer(page, 3);
  // The first code shows at once; the others are drawn in the tasks right after.
  assert.equal(await page.locator('.qr-stage img').count(), 1);
  await page.clock.runFor(1);
  let v = await playerView(page);
  assert.deepEqual(v, {
    index: 0,
    playing: true,
    total: 3,
    ready: true,
    counter: '1 / 3',
    shown: 0,
    lit: 0,
    dots: 3,
    play: 'Pause',
  });
  const images = await page.$$eval('.qr-stage img', (list) => list.map((img) => img.src));
  assert.equal(images.length, 3, 'every frame is rendered before the loop moves');
  for (const src of images) {
    const svg = decodeURIComponent(src.split(',')[1]);
    assert.ok(svg.includes('fill="#FFF1E2"') && svg.includes('fill="#0F0A08"'), 'QR colours');
  }
  await page.clock.runFor(1000);
  v = await playerView(page);
  assert.deepEqual([v.index, v.counter, v.shown, v.lit], [0, '1 / 3', 0, 0], 'wrapped after 3');

  // At 8 frames a second a frame shows for 125 ms.
  await page.$eval('.qr-speed', (s) => {
    s.value = '8';
    s.dispatchEvent(new Event('input'));
  });
  assert.equal(await page.textContent('.qr-fps'), '8 fps');
  await page.clock.runFor(124);
  assert.equal((await playerView(page)).index, 0);
  await page.clock.runFor(2);
  assert.equal((await playerView(page)).index, 1);

  // Previous and Next pause and step, wrapping; the slider leaves a paused player paused.
  await page.click('[aria-label="Next frame"]');
  await page.click('[aria-label="Next frame"]');
  v = await playerView(page);
  assert.deepEqual([v.index, v.playing, v.play], [0, false, 'Play']);
  await page.click('[aria-label="Previous frame"]');
  assert.equal((await playerView(page)).index, 2);
  await page.$eval('.qr-speed', (s) => {
    s.value = '2';
    s.dispatchEvent(new Event('input'));
  });
  await page.clock.runFor(2000);
  v = await playerView(page);
  assert.deepEqual([v.index, v.playing], [2, false]);

  // Keyboard on the player itself: Space plays, arrows pause and step.
  await page.focus('.qr-player');
  await page.keyboard.press('Space');
  await page.clock.runFor(500);
  v = await playerView(page);
  assert.deepEqual([v.index, v.playing], [0, true]);
  await page.keyboard.press('ArrowLeft');
  v = await playerView(page);
  assert.deepEqual([v.index, v.playing], [2, false]);
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Space');
  assert.equal((await playerView(page)).playing, true);

  // Taken out of the document, the timer ends for good: put back, it no longer moves.
  await page.evaluate(() => window.player.remove());
  await page.clock.runFor(10);
  await page.evaluate(() => document.getElementById('main').append(window.player));
  const at = (await playerView(page)).index;
  await page.clock.runFor(3000);
  assert.equal((await playerView(page)).index, at);
  await page.context().close();
});

test('QR player of one frame: 1 / 1, one dot, nothing moves', async () => {
  const page = await openControls();
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await mountPlayer(page, 1, 8);
  await page.clock.runFor(3000);
  const v = await playerView(page);
  assert.deepEqual([v.index, v.counter, v.dots, v.lit], [0, '1 / 1', 1, 0]);
  await page.context().close();
});

test('camera failures: each error name gives its sentence, and nothing keeps running', async () => {
  const page = await openControls();
  const got = await page.evaluate(async () => {
    const out = {};
    const video = document.createElement('video');
    const attempt = async () => {
      try {
        await window.ctl.startCamera(
          video,
          () => {},
          () => {},
        );
        return 'started';
      } catch (e) {
        return e.message;
      }
    };
    const failures = [
      ['NotAllowedError', new DOMException('denied', 'NotAllowedError')],
      ['NotFoundError', new DOMException('none', 'NotFoundError')],
      ['NotReadableError', new DOMException('busy', 'NotReadableError')],
      ['OverconstrainedError', Object.assign(new Error('width'), { name: 'OverconstrainedError' })],
      ['AbortError', new DOMException('the device went away', 'AbortError')],
    ];
    const camera = [{ kind: 'videoinput', deviceId: 'c', label: '', groupId: 'g' }];
    navigator.mediaDevices.enumerateDevices = async () => camera;
    for (const [name, error] of failures) {
      navigator.mediaDevices.getUserMedia = () => Promise.reject(error);
      out[name] = await attempt();
    }
    // Without any camera, a web view that says "over-constrained" means "none found".
    camera.length = 0;
    navigator.mediaDevices.getUserMedia = () => Promise.reject(failures[3][1]);
    out.overconstrainedWithoutCamera = await attempt();
    Object.defineProperty(navigator, 'mediaDevices', { value: undefined });
    out.none = await attempt();
    out.srcObject = video.srcObject;
    return out;
  });
  assert.deepEqual(got, {
    ...CAMERA_SENTENCES,
    AbortError: 'Could not open the camera: the device went away',
    overconstrainedWithoutCamera: CAMERA_SENTENCES.NotFoundError,
    none: 'This window cannot use a camera. Use Paste or Open file instead.',
    srcObject: null,
  });
  await page.context().close();
});

test('camera: real pixels, each new text once, light-on-dark unread, scaled to 720 px', async () => {
  const page = await openControls();
  // The device is a 1,280 x 720 canvas streamed into the video; the page draws codes on it.
  await page.evaluate(async () => {
    const { qrMatrix } = await import('/js/vendor/tavu-sdk.js');
    const canvas = document.createElement('canvas');
    canvas.width = 1280;
    canvas.height = 720;
    const g = canvas.getContext('2d');
    window.show = (text, inverted = false) => {
      const m = qrMatrix(text);
      const px = 12;
      const side = (m.length + 8) * px;
      g.fillStyle = inverted ? '#fff1e2' : '#0f0a08';
      g.fillRect(0, 0, 1280, 720);
      const x0 = (1280 - side) / 2;
      const y0 = (720 - side) / 2;
      g.fillStyle = inverted ? '#0f0a08' : '#fff1e2';
      g.fillRect(x0, y0, side, side);
      g.fillStyle = inverted ? '#fff1e2' : '#0f0a08';
      m.forEach((row, y) =>
        row.forEach((dark, x) => dark && g.fillRect(x0 + (x + 4) * px, y0 + (y + 4) * px, px, px)),
      );
      window.passesAtShow = window.passes;
    };
    window.show('first');
    window.passes = 0;
    window.widths = new Set();
    const read = window.jsQR;
    window.jsQR = (data, w, h, opts) => {
      window.passes += 1;
      window.widths.add(`${w}x${h}:${opts.inversionAttempts}`);
      return read(data, w, h, opts);
    };
    // Keep the picture fresh: a canvas stream only sends frames when the canvas changes.
    setInterval(() => {
      g.fillStyle = g.fillStyle;
      g.fillRect(0, 0, 1, 1);
    }, 50);
    navigator.mediaDevices.getUserMedia = async () => canvas.captureStream(20);
    window.texts = [];
    window.errors = [];
    const video = document.createElement('video');
    document.getElementById('main').append(video);
    window.video = video;
    window.stopCam = await window.ctl.startCamera(
      video,
      (t) => {
        window.texts.push(t);
        if (t === 'throws') throw new Error('the intake fell over');
      },
      (e) => window.errors.push(e.message),
    );
  });
  const deliveredAfter = async (n) => {
    await page.waitForFunction((k) => window.texts.length >= k, n);
    return page.evaluate(() => window.texts.slice());
  };
  // Several passes over the same code deliver it one time.
  await deliveredAfter(1);
  await page.waitForFunction(() => window.passes >= 8);
  await page.evaluate(() => window.show('throws'));
  assert.deepEqual(await deliveredAfter(2), ['first', 'throws']);
  await page.evaluate(() => window.show('first'));
  assert.deepEqual(await deliveredAfter(3), ['first', 'throws', 'first']);
  assert.deepEqual(await page.evaluate(() => window.errors), ['the intake fell over']);

  // Light modules on a dark ground are not sought.
  await page.evaluate(() => window.show('inverted', true));
  await page.waitForFunction(() => window.passes >= window.passesAtShow + 8);
  assert.equal((await page.evaluate(() => window.texts)).length, 3);
  assert.deepEqual(await page.evaluate(() => [...window.widths]), ['720x405:dontInvert']);

  const stopped = await page.evaluate(async () => {
    const stream = window.video.srcObject;
    window.stopCam();
    const passes = window.passes;
    await new Promise((r) => setTimeout(r, 300));
    return {
      tracks: stream.getTracks().map((t) => t.readyState),
      srcObject: window.video.srcObject,
      passesAfter: window.passes - passes,
    };
  });
  assert.deepEqual(stopped, { tracks: ['ended'], srcObject: null, passesAfter: 0 });
  await page.context().close();
});
