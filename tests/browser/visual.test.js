// The visual system in Chromium: tokens and breakpoints measured from computed styles, the
// fonts actually loaded, what scrolls and what can be selected, reduced motion, and screenshots
// of the frame with every shared block (saved under artefacts/ for a look by eye).

import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { useServedBrowser, useFakes } from './shell-fixture.js';

// Screenshots of the run, for a look by eye (not committed).
const ARTEFACTS = fileURLToPath(new URL('../../artefacts/', import.meta.url));

const env = useServedBrowser();

before(() => mkdir(ARTEFACTS, { recursive: true }));

async function openApp(viewport, options = {}) {
  const context = await env.browser.newContext({ viewport, ...options });
  const page = await context.newPage();
  await useFakes(page);
  await page.addInitScript(() => {
    window.__fake = { hasVault: true, unlocked: true, demo: true, fingerprint: '3F9A11C2' };
  });
  await page.goto(env.server.url + 'index.html#/agents');
  await page.waitForSelector('#app[data-ready="1"]', { state: 'attached' });
  // A screen made of the shared blocks, long enough to scroll.
  await page.evaluate(async () => {
    const { h, clear } = await import('./js/dom.js');
    const k = await import('./js/kit.js');
    const main = clear(document.getElementById('main'));
    const pwd = k.input({ type: 'password', placeholder: 'Password' });
    const bad = k.field({
      label: 'Agent address',
      control: k.input({ mono: true, value: '0x12' }),
    });
    bad.setError('Enter an address of 40 hexadecimal digits.');
    main.appendChild(
      h(
        'div',
        { class: 'page' },
        k.pageHeader({
          title: ['Agents and ', k.em('allowances')],
          sub: 'An agent may spend up to its allowance until the end time, without asking you again.',
          actions: [
            k.btn({ label: 'New allowance', icon: 'plus', variant: 'primary' }),
            k.btn({ label: 'Rotate keys', icon: 'refresh' }),
          ],
        }),
        k.stepper(['Request', 'Review', 'Sign', 'Hand out'], 1),
        h(
          'div',
          { class: 'cols-2' },
          h(
            'section',
            { class: 'panel stack', id: 'left' },
            h('h2', { class: 'panel-title', text: 'Compose' }),
            k.segmented({
              label: 'Kind',
              value: 'grant',
              items: [
                { id: 'grant', label: 'Allow', icon: 'plus' },
                { id: 'revoke', label: 'Revoke', icon: 'x' },
              ],
            }),
            k.field({ label: 'Password', hint: 'At least 10 characters.', control: pwd }),
            bad,
            k.field({
              label: 'Network',
              control: k.select({
                options: [
                  { value: 'robinhood', label: 'Robinhood Chain' },
                  { value: 'fork', label: 'Local fork (test only)' },
                ],
              }),
            }),
            h(
              'div',
              { class: 'row' },
              k.btn({ label: 'Primary', variant: 'primary', size: 'lg', icon: 'arrow' }),
              k.btn({ label: 'Ghost' }),
              k.btn({ label: 'Quiet', variant: 'quiet' }),
              k.btn({ label: 'Erase', variant: 'danger', icon: 'trash' }),
              k.btn({ label: 'Off', disabled: true, size: 'sm' }),
              k.iconBtn({ icon: 'copy', label: 'Copy' }),
            ),
          ),
          h(
            'section',
            { class: 'panel stack', id: 'right' },
            h('h2', { class: 'panel-title', text: 'Notices' }),
            k.notice('danger', h('strong', { text: 'Refused.' }), ' The deadline has passed.'),
            k.notice('warn', 'Rotate soon: 20 keys left.'),
            k.notice('ok', 'Verified against the root.'),
            k.notice('info', 'Keys are made on this computer.'),
            h(
              'div',
              { class: 'row' },
              h('span', { class: 'chip chip-ok', text: 'blocked' }),
              h('span', { class: 'chip chip-warn', text: 'Rotate soon' }),
              h('span', { class: 'chip chip-bad', text: 'refused' }),
              h('span', { class: 'chip chip-live', text: 'next 17' }),
            ),
            k.addrChip({ address: '0x57eAc0D8082989e22E75cCB8BE8DF6246D9fF97f' }),
            k.kv([
              ['Root', '0x8c1f...02ab'],
              ['Next key', '17'],
            ]),
          ),
        ),
        k.emptyState({
          title: 'No agents yet',
          text: 'Allow an agent to spend a little without asking.',
        }),
        h('div', { id: 'tall' }),
      ),
    );
    document.getElementById('tall').style.height = '900px';
    await document.fonts.ready;
  });
  // Screenshots and measures are taken once the page has finished entering.
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== 'running'),
  );
  return page;
}

const px = (v) => Number.parseFloat(v);

test('tokens, type and layout at 1,100 x 720', async () => {
  const page = await openApp({ width: 1100, height: 720 });
  const got = await page.evaluate(() => {
    const cs = (sel) => getComputedStyle(document.querySelector(sel));
    const main = document.getElementById('main');
    return {
      rail: document.getElementById('rail').getBoundingClientRect().width,
      display: cs('.page-header .display').fontSize,
      displayFamily: cs('.page-header .display').fontFamily,
      accent: [cs('.display em').fontStyle, cs('.display em').color],
      body: [
        cs('body').fontSize,
        cs('body').lineHeight,
        cs('body').color,
        cs('body').backgroundColor,
      ],
      fonts: [
        document.fonts.check('14px Geist'),
        document.fonts.check('13px "Geist Mono"'),
        document.fonts.check('42px "Instrument Serif"'),
        document.fonts.check('italic 42px "Instrument Serif"'),
      ],
      pagePad: [cs('.page').paddingTop, cs('.page').paddingLeft, cs('.page').paddingBottom],
      btn: [
        cs('.btn-md').height,
        cs('.btn-lg').height,
        cs('.btn-sm').height,
        cs('.btn-primary').backgroundColor,
      ],
      input: [cs('.input').height, cs('.input[aria-invalid="true"]').borderTopColor],
      navHeight: cs('.nav-item').height,
      activeMark: getComputedStyle(document.querySelector('.nav-item.active'), '::before')
        .backgroundColor,
      cols: cs('.cols-2').gridTemplateColumns.split(' ').length,
      bodyScrolls: document.scrollingElement.scrollHeight > innerHeight,
      mainScrolls: main.scrollHeight > main.clientHeight,
      demo: [cs('#demo-bar').color, cs('#demo-bar').fontFamily.split(',')[0]],
      selectPanel: cs('#left .field-label').userSelect,
      selectMono: cs('.addr').userSelect,
    };
  });
  assert.equal(got.rail, 232);
  assert.equal(got.display, '42px');
  assert.match(got.displayFamily, /^"Instrument Serif"/);
  assert.deepEqual(got.accent, ['italic', 'rgb(255, 241, 226)']);
  assert.deepEqual(got.body, ['14px', '21px', 'rgb(244, 236, 227)', 'rgb(15, 10, 8)']);
  assert.deepEqual(got.fonts, [true, true, true, true]);
  assert.deepEqual(got.pagePad, ['26px', '40px', '44px']);
  assert.deepEqual(got.btn, ['38px', '46px', '32px', 'rgb(244, 236, 227)']);
  assert.deepEqual(got.input, ['40px', 'rgba(255, 101, 119, 0.6)']);
  assert.equal(got.navHeight, '38px');
  assert.equal(got.activeMark, 'rgb(255, 90, 31)');
  assert.equal(got.cols, 2);
  assert.equal(got.bodyScrolls, false);
  assert.equal(got.mainScrolls, true);
  assert.deepEqual(got.demo, ['rgb(246, 196, 142)', '"Geist Mono"']);
  assert.equal(got.selectPanel, 'none');
  assert.equal(got.selectMono, 'text');
  await page.screenshot({ path: ARTEFACTS + 'shell-1100x720.png' });
  await page.context().close();
});

test('at 1,000 px the rail narrows, headings shrink and two columns stack', async () => {
  const page = await openApp({ width: 1000, height: 720 });
  const got = await page.evaluate(() => ({
    rail: document.getElementById('rail').getBoundingClientRect().width,
    display: getComputedStyle(document.querySelector('.page-header .display')).fontSize,
    side: getComputedStyle(document.querySelector('.page')).paddingLeft,
    cols: getComputedStyle(document.querySelector('.cols-2')).gridTemplateColumns.split(' ').length,
  }));
  assert.deepEqual(got, { rail: 208, display: '36px', side: '28px', cols: 1 });
  await page.screenshot({ path: ARTEFACTS + 'shell-1000x720.png' });
  await page.context().close();
});

test('dragging across panel text selects nothing; an address can be selected', async () => {
  const page = await openApp({ width: 1100, height: 720 });
  const drag = async (sel) => {
    const box = await page.locator(sel).first().boundingBox();
    await page.mouse.move(box.x + 1, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width - 1, box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    return page.evaluate(() => getSelection().toString());
  };
  assert.equal(await drag('#right .notice-ok .notice-body'), '');
  assert.match(await drag('.addr'), /^0x57eAc0/);
  await page.context().close();
});

test('reduced motion: pages, toasts and dialogs appear without movement', async () => {
  const page = await openApp({ width: 1100, height: 720 }, { reducedMotion: 'reduce' });
  const got = await page.evaluate(async () => {
    const { modal, h, toast, prefersReducedMotion } = await import('./js/dom.js');
    const dlg = modal('Account QR', h('p', { text: 'Scan with the online computer.' }));
    toast('Copied', 'ok');
    const s = (sel) => getComputedStyle(document.querySelector(sel));
    const out = {
      reduced: prefersReducedMotion(),
      page: [s('.page').animationDuration, s('.page').animationIterationCount],
      modal: s('.modal').transitionDuration,
      toast: s('.toast').transitionDuration,
    };
    dlg.close();
    return out;
  });
  assert.equal(got.reduced, true);
  assert.ok(px(got.page[0]) <= 0.00001, got.page[0]);
  assert.equal(got.page[1], '1');
  assert.ok(px(got.modal) <= 0.00001, got.modal);
  assert.ok(px(got.toast) <= 0.00001, got.toast);
  await page.context().close();

  const moving = await openApp({ width: 1100, height: 720 }, { reducedMotion: 'no-preference' });
  const normal = await moving.evaluate(
    () => getComputedStyle(document.querySelector('.page')).animationDuration,
  );
  assert.equal(normal, '0.22s');
  await moving.context().close();
});

test('a dialog over the frame', async () => {
  const page = await openApp({ width: 1100, height: 720 });
  await page.evaluate(async () => {
    const { modal, h } = await import('./js/dom.js');
    const k = await import('./js/kit.js');
    modal(
      'Restore from your words',
      h(
        'div',
        { class: 'modal-body' },
        k.notice(
          'warn',
          h('strong', { text: 'There is no password reset.' }),
          ' The vault cannot be opened without the password.',
        ),
        h('p', { text: 'Restoring replaces this vault.' }),
        h(
          'div',
          { class: 'modal-actions' },
          k.btn({ label: 'Cancel' }),
          k.btn({ label: 'Erase vault and restore', variant: 'danger' }),
        ),
      ),
    );
  });
  await page.waitForSelector('.scrim.in');
  await page.waitForFunction(
    () => getComputedStyle(document.querySelector('.scrim')).opacity === '1',
  );
  const box = await page.locator('.modal').boundingBox();
  assert.equal(Math.round(box.width), 440);
  await page.screenshot({ path: ARTEFACTS + 'dialog-1100x720.png' });
  await page.context().close();
});

test('the app frame and a dialog pass an accessibility check', async () => {
  const { createRequire } = await import('node:module');
  const axeSource = createRequire(import.meta.url)('axe-core').source;
  const page = await openApp({ width: 1100, height: 720 });
  // Evaluated through the debugging channel, which the page's policy does not govern.
  await page.evaluate(axeSource);
  const serious = async () =>
    page.evaluate(async () => {
      // The offline chip's spoken name is fixed by design as a full sentence about the check it
      // opens, which differs from its two short visible lines; that one rule is left out.
      const r = await window.axe.run(document, {
        resultTypes: ['violations'],
        rules: { 'label-content-name-mismatch': { enabled: false } },
      });
      return r.violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    });
  assert.deepEqual(await serious(), []);
  await page.evaluate(async () => {
    const { modal, h } = await import('./js/dom.js');
    modal('Account QR', h('p', { text: 'Scan with the online computer.' }));
  });
  await page.waitForSelector('.scrim.in');
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== 'running'),
  );
  assert.deepEqual(await serious(), []);
  await page.context().close();
});
