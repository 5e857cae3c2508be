// The page's frame in the real program: boot under the host's content policy, the demo bar,
// the shipped fonts and ring images, and styles set through the style object (while a style
// attribute written as markup is ignored, which is why the page never writes one).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { describeHost } from './harness.js';

describeHost('the page frame in the real host', { QUORVEL_DEMO: '1' }, (host) => {
  test('boots to the gate with the demo bar, fonts and ring images', async () => {
    const got = await host.run(async () => {
      await document.fonts.ready;
      const ring = new Image();
      ring.src = 'img/ring-1024.png';
      await ring.decode();
      const mark = new Image();
      mark.src = 'img/ring-96.png';
      await mark.decode();
      return {
        state: document.getElementById('app').dataset.state,
        route: document.getElementById('main').dataset.route,
        railHidden: document.getElementById('rail').hidden,
        demo: document.getElementById('demo-bar').hidden
          ? null
          : document.getElementById('demo-bar').textContent,
        fonts: [
          document.fonts.check('14px Geist'),
          document.fonts.check('13px "Geist Mono"'),
          document.fonts.check('42px "Instrument Serif"'),
          document.fonts.check('italic 42px "Instrument Serif"'),
        ],
        rings: [ring.naturalWidth, mark.naturalWidth],
        bg: getComputedStyle(document.body).backgroundColor,
      };
    });
    assert.deepEqual(got, {
      state: 'gate',
      route: 'welcome',
      railHidden: true,
      demo: 'Demo seed, fork only. Nothing on this screen is real money.',
      fonts: [true, true, true, true],
      rings: [1024, 96],
      bg: 'rgb(15, 10, 8)',
    });
  });

  test('the style object applies; a style attribute in markup does not', async () => {
    const got = await host.run(async () => {
      const { h, icon } = await import('./js/dom.js');
      const byObject = h('div', { style: { width: '123px', position: 'absolute' } });
      const holder = document.createElement('div');
      holder.innerHTML = '<div style="width: 77px; position: absolute"></div>';
      const byMarkup = holder.firstChild;
      const svg = icon('guardians', 20);
      document.body.append(byObject, byMarkup, svg);
      const out = {
        object: getComputedStyle(byObject).width,
        markup: getComputedStyle(byMarkup).width,
        icon: svg.getBBox().width > 0,
      };
      byObject.remove();
      byMarkup.remove();
      svg.remove();
      return out;
    });
    assert.equal(got.object, '123px');
    assert.notEqual(got.markup, '77px');
    assert.equal(got.icon, true);
  });
});
