// The page toolkit in Chromium under the page's content policy: element construction, icons,
// the dialog's focus rules, fields, tabs, the stepper, toasts and copying.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { useServedBrowser, openToolkit } from './shell-fixture.js';

// Screenshots of the run, for a look by eye (not committed).
const ARTEFACTS = fileURLToPath(new URL('../../artefacts/', import.meta.url));

const env = useServedBrowser();

test('h: property and child rules', async () => {
  const page = await openToolkit(env.browser, env.server.url);
  const got = await page.evaluate(() => {
    const { h } = window.tk;
    let clicks = 0;
    const el = h(
      'div',
      {
        class: 'a b',
        id: 'x',
        title: undefined,
        hidden: false,
        lang: null,
        draggable: true,
        tabindex: 0,
        data: { route: 'sign', count: 3 },
        style: { width: '12px', '--fill': '0.5' },
        onClick: () => clicks++,
        onMousedown: () => clicks++,
      },
      ['one', [null, 2, [false, h('b', { text: '<i>three</i>' })]], undefined],
    );
    el.click();
    el.dispatchEvent(new MouseEvent('mousedown'));
    return {
      cls: el.className,
      attrs: el.getAttributeNames().sort(),
      draggable: el.getAttribute('draggable'),
      tabindex: el.getAttribute('tabindex'),
      data: { ...el.dataset },
      width: el.style.width,
      fill: el.style.getPropertyValue('--fill'),
      html: el.innerHTML.replace(/ style="[^"]*"/, ''),
      clicks,
    };
  });
  assert.equal(got.cls, 'a b');
  // Skipped values leave no attribute behind; listeners are not attributes.
  assert.deepEqual(got.attrs, [
    'class',
    'data-count',
    'data-route',
    'draggable',
    'id',
    'style',
    'tabindex',
  ]);
  assert.equal(got.draggable, '');
  assert.equal(got.tabindex, '0');
  assert.deepEqual(got.data, { route: 'sign', count: '3' });
  assert.equal(got.width, '12px');
  assert.equal(got.fill, '0.5');
  // Text is text: markup in data never becomes elements.
  assert.equal(got.html, 'one2<b>&lt;i&gt;three&lt;/i&gt;</b>');
  assert.equal(got.clicks, 2);
  await page.context().close();
});

test('every icon is line art inside the 20 x 20 grid; unknown names are empty', async () => {
  const page = await openToolkit(env.browser, env.server.url);
  const icons = await page.evaluate(() => {
    const { icon, ICON_NAMES, h } = window.tk;
    const sheet = h('div', { id: 'sheet', class: 'icon-sheet' });
    document.getElementById('main').appendChild(sheet);
    return ICON_NAMES.map((name) => {
      const svg = icon(name, 40);
      sheet.appendChild(h('span', { class: 'icon-cell', title: name }, svg));
      const box = svg.getBBox();
      return {
        name,
        shapes: svg.children.length,
        box: [box.x, box.y, box.x + box.width, box.y + box.height],
        attrs: ['viewBox', 'width', 'fill', 'stroke', 'stroke-width', 'aria-hidden', 'focusable']
          .map((a) => svg.getAttribute(a))
          .join(' '),
      };
    });
  });
  const wanted =
    'accounts sign agents guardians settings help lock unlock copy qr check x plus arrow back ' +
    'camera file paste play pause step eye warn wifi key refresh trash download';
  assert.deepEqual(icons.map((i) => i.name).sort(), wanted.split(' ').sort());
  for (const i of icons) {
    assert.ok(i.shapes > 0, i.name);
    // Strokes are 1.5 wide, so geometry keeps at least 0.75 clear of the edge.
    assert.ok(i.box[0] >= 0.75 && i.box[1] >= 0.75, `${i.name} ${i.box}`);
    assert.ok(i.box[2] <= 19.25 && i.box[3] <= 19.25, `${i.name} ${i.box}`);
    assert.equal(i.attrs, '0 0 20 20 40 none currentColor 1.5 true false', i.name);
  }
  const empty = await page.evaluate(() => window.tk.icon('no-such-icon').children.length);
  assert.equal(empty, 0);
  await mkdir(ARTEFACTS, { recursive: true });
  await page.locator('#sheet').screenshot({ path: ARTEFACTS + 'icons.png' });
  await page.context().close();
});

// The id, the accessible name or the tag of the element with focus.
const focused = (page) =>
  page.evaluate(
    () =>
      document.activeElement.id ||
      document.activeElement.getAttribute('aria-label') ||
      document.activeElement.tagName,
  );

test('dialog: focus moves to the first field, Tab stays inside, Escape closes and returns focus', async () => {
  const page = await openToolkit(env.browser, env.server.url);
  await page.evaluate(() => {
    const { h, modal, btn, input } = window.tk;
    window.closeCount = 0;
    window.outsideKeys = 0;
    document.addEventListener('keydown', () => window.outsideKeys++);
    const opener = h('button', { id: 'opener', type: 'button', text: 'Open' });
    opener.addEventListener('click', () => {
      const body = h(
        'div',
        {},
        input({ placeholder: 'name' }),
        h('button', { type: 'button', disabled: true, text: 'off' }),
        h('button', { type: 'button', hidden: true, text: 'hidden' }),
        btn({ label: 'Last', id: 'last' }),
      );
      window.dlg = modal('Restore from your words', body, () => window.closeCount++);
    });
    document.getElementById('main').appendChild(opener);
  });
  await page.click('#opener');
  const dialog = page.locator('[role="dialog"]');
  // The first field takes focus, never the close cross.
  await page.waitForFunction(() => document.activeElement?.tagName === 'INPUT');
  assert.equal(await dialog.getAttribute('aria-modal'), 'true');
  assert.equal(await dialog.getAttribute('aria-label'), 'Restore from your words');
  await page.waitForSelector('.scrim.in');

  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'Close');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'last');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'Close');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'INPUT');
  await page.keyboard.press('Tab'); // skips the disabled and the hidden button
  assert.equal(await focused(page), 'last');

  const keysBefore = await page.evaluate(() => window.outsideKeys);
  await page.keyboard.press('Escape');
  await page.waitForSelector('.scrim', { state: 'detached' });
  assert.equal(await focused(page), 'opener');
  assert.equal(await page.evaluate(() => window.closeCount), 1);
  // Escape went no further than the dialog.
  assert.equal(await page.evaluate(() => window.outsideKeys), keysBefore);
  // Keys after closing reach the page again and do not re-close.
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.closeCount), 1);
  await page.context().close();
});

test('dialog: without a field the first button takes focus; with nothing to press, the dialog itself', async () => {
  const page = await openToolkit(env.browser, env.server.url);
  await page.evaluate(() => {
    const { h, modal, btn } = window.tk;
    const body = h(
      'div',
      {},
      h('p', { text: 'Restoring replaces this vault.' }),
      btn({ label: 'Cancel', id: 'cancel' }),
      btn({ label: 'Erase vault and restore', variant: 'danger', id: 'erase' }),
    );
    window.dlg = modal('Restore from your words', body);
  });
  await page.waitForFunction(() => document.activeElement?.id === 'cancel');
  await page.evaluate(() => window.dlg.close());
  await page.waitForSelector('.scrim', { state: 'detached' });

  await page.evaluate(() => {
    const { h, modal } = window.tk;
    window.dlg = modal('Account 1', h('p', { text: '0x52908400098527886E0F7030069857D2E4169EE7' }));
  });
  await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'dialog');
  assert.equal(await focused(page), 'Account 1');
  // From the dialog itself, both directions stay inside: the close cross is all there is.
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'Close');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'Close');
  await page.context().close();
});

test('dialog: autofocus target, scrim press closes, press inside does not', async () => {
  const page = await openToolkit(env.browser, env.server.url);
  await page.evaluate(() => {
    const { h, modal } = window.tk;
    window.closeCount = 0;
    const body = h('div', {}, h('input', { id: 'pw', 'data-autofocus': true }));
    window.dlg = modal('Wide one', body, () => window.closeCount++, true);
  });
  await page.waitForFunction(() => document.activeElement?.id === 'pw');
  assert.equal(await page.getAttribute('[role="dialog"]', 'class'), 'modal wide');
  await page.mouse.click(550, 360); // the middle of the window is inside the dialog
  assert.equal(await page.evaluate(() => window.closeCount), 0);
  await page.mouse.click(10, 10);
  await page.waitForSelector('.scrim', { state: 'detached' });
  assert.equal(await page.evaluate(() => window.closeCount), 1);
  await page.context().close();
});

test('field: label, hint and error wiring; setError shows and hides', async () => {
  const page = await openToolkit(env.browser, env.server.url);
  const got = await page.evaluate(() => {
    const { field, input, nextId } = window.tk;
    const control = input({ type: 'password' });
    const f = field({ label: 'Password', hint: 'At least 10 characters.', control });
    document.getElementById('main').appendChild(f);
    const snap = () => ({
      err: f.querySelector('[role="alert"]').textContent,
      hidden: f.querySelector('[role="alert"]').hidden,
      invalid: control.getAttribute('aria-invalid'),
      icon: f.querySelectorAll('.field-error svg').length,
    });
    const start = snap();
    f.setError('Use at least 10 characters.');
    const shown = snap();
    f.setError('');
    const cleared = snap();
    const a = nextId('rw');
    const b = nextId('rw');
    // A field whose form sums its errors up in one message is not an alert of its own.
    const quiet = field({ label: 'Word number 3', control: input(), announce: false });
    quiet.setError('This is not the word.');
    return {
      quietRole: quiet.querySelector('.field-error').getAttribute('role'),
      id: control.id,
      labelFor: f.querySelector('label').htmlFor,
      described: control.getAttribute('aria-describedby'),
      hintId: f.querySelector('.field-hint').id,
      start,
      shown,
      cleared,
      ids: [a, b],
    };
  });
  assert.match(got.id, /^f-\d+$/);
  assert.equal(got.labelFor, got.id);
  assert.equal(got.described, `${got.id}-hint ${got.id}-err`);
  assert.equal(got.hintId, `${got.id}-hint`);
  assert.deepEqual(got.start, { err: '', hidden: true, invalid: null, icon: 0 });
  // The error is marked by an icon as well as by its colour.
  assert.deepEqual(got.shown, {
    err: 'Use at least 10 characters.',
    hidden: false,
    invalid: 'true',
    icon: 1,
  });
  assert.equal(got.quietRole, null);
  assert.deepEqual(got.cleared, got.start);
  const [a, b] = got.ids.map((s) => Number(s.split('-')[1]));
  assert.equal(b, a + 1);
  await page.context().close();
});

test('segmented: clicks and arrow, Home and End keys select and report', async () => {
  const page = await openToolkit(env.browser, env.server.url);
  await page.evaluate(() => {
    const { segmented } = window.tk;
    window.changes = [];
    const tabs = segmented({
      label: 'Request source',
      value: 'paste',
      onChange: (id) => window.changes.push(id),
      items: [
        { id: 'scan', label: 'Scan', icon: 'camera' },
        { id: 'paste', label: 'Paste', icon: 'paste' },
        { id: 'file', label: 'Open file', icon: 'file' },
      ],
    });
    document.getElementById('main').appendChild(tabs);
  });
  const state = () =>
    page.$$eval('[role="tab"]', (ts) =>
      ts.map((t) => `${t.getAttribute('aria-selected')}/${t.tabIndex}`).join(' '),
    );
  assert.equal(await page.getAttribute('[role="tablist"]', 'aria-label'), 'Request source');
  assert.equal(await state(), 'false/-1 true/0 false/-1');
  await page.click('[role="tab"][data-id="paste"]'); // already selected: still reported
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight'); // wraps to the first
  await page.keyboard.press('End');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('Home');
  await page.keyboard.press('ArrowLeft'); // wraps to the last
  assert.deepEqual(await page.evaluate(() => window.changes), [
    'paste',
    'file',
    'scan',
    'file',
    'paste',
    'scan',
    'file',
  ]);
  assert.equal(await state(), 'false/-1 false/-1 true/0');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), 'file');
  await page.context().close();
});

test('stepper, notice and button shapes', async () => {
  const page = await openToolkit(env.browser, env.server.url);
  const got = await page.evaluate(() => {
    const { stepper, notice, btn, iconBtn } = window.tk;
    const s = stepper(['Words', 'Check', 'Password', 'Keys'], 2);
    const items = [...s.children].map((li) => ({
      cls: li.className,
      current: li.getAttribute('aria-current'),
      num: li.querySelector('.step-num').textContent,
      tick: li.querySelector('svg')?.getAttribute('width') ?? null,
    }));
    const kinds = ['danger', 'warn', 'ok', 'info'].map((k) => {
      const n = notice(k, 'Text.');
      return [n.className, n.getAttribute('role'), n.querySelector('svg').getAttribute('width')];
    });
    const big = btn({
      label: 'Unlock',
      icon: 'unlock',
      variant: 'primary',
      size: 'lg',
      type: 'submit',
    });
    const small = iconBtn({ icon: 'copy', label: 'Copy address', id: 'c' });
    return {
      label: s.getAttribute('aria-label'),
      items,
      kinds,
      big: [
        big.className,
        big.type,
        big.querySelector('svg').getAttribute('width'),
        big.querySelector('span').textContent,
      ],
      small: [
        small.className,
        small.id,
        small.getAttribute('aria-label'),
        small.title,
        small.querySelector('svg').getAttribute('width'),
      ],
    };
  });
  assert.equal(got.label, 'Progress');
  assert.deepEqual(got.items, [
    { cls: 'step step-done', current: null, num: '', tick: '12' },
    { cls: 'step step-done', current: null, num: '', tick: '12' },
    { cls: 'step step-now', current: 'step', num: '3', tick: null },
    { cls: 'step step-todo', current: null, num: '4', tick: null },
  ]);
  assert.deepEqual(got.kinds, [
    ['notice notice-danger', 'alert', '18'],
    ['notice notice-warn', 'note', '18'],
    ['notice notice-ok', 'note', '18'],
    ['notice notice-info', 'note', '18'],
  ]);
  assert.deepEqual(got.big, ['btn btn-primary btn-lg', 'submit', '18', 'Unlock']);
  assert.deepEqual(got.small, ['icon-btn', 'c', 'Copy address', 'Copy address', '16']);
  await page.context().close();
});

test('addrChip copies the whole address; toasts come and go', async () => {
  const page = await openToolkit(env.browser, env.server.url, {
    permissions: ['clipboard-read', 'clipboard-write'],
  });
  const addr = '0x57eAc0D8082989e22E75cCB8BE8DF6246D9fF97f';
  await page.evaluate((a) => {
    document.getElementById('main').appendChild(window.tk.addrChip({ address: a }));
  }, addr);
  assert.equal(await page.textContent('.addr'), '0x57eAc0...9fF97f');
  assert.equal(await page.getAttribute('.addr', 'title'), addr);
  await page.click('.addr-chip button[aria-label="Copy address"]');
  const t = await page.waitForSelector('.toast.toast-ok.in');
  assert.equal(await t.textContent(), 'Address copied');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), addr);
  await t.waitForElementState('hidden'); // removed after its 1,600 ms
  await page.evaluate(() => window.tk.toast('Vault erased', 'info', 10));
  await page.waitForSelector('.toast-info', { state: 'detached' });
  await page.context().close();
});

test('copyText falls back when the clipboard refuses', async () => {
  const page = await openToolkit(env.browser, env.server.url);
  await page.evaluate(() => {
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: () => Promise.reject(new Error('denied')) },
    });
    window.copied = null;
    document.addEventListener('copy', () => {
      window.copied = document.getSelection().toString();
    });
    document.body.appendChild(Object.assign(document.createElement('input'), { id: 'keep' }));
    document.getElementById('keep').focus();
    return window.tk.copyText('0xabc', 'Copied');
  });
  assert.equal(await page.evaluate(() => window.copied), '0xabc');
  assert.equal(await page.textContent('.toast-ok'), 'Copied');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'keep');
  assert.equal(await page.$$eval('textarea', (t) => t.length), 0);
  await page.context().close();
});
