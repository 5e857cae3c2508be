// Static QR code: one text drawn as a single QR code in the page's QR colours, dark modules on
// warm pearl so that a phone camera reads it from across a desk.

import { h } from './dom.js';
import { qrSvg } from './vendor/tavu-sdk.js';

/** Colour of the dark modules of every QR code the page draws. */
export const QR_DARK = '#0F0A08';
/** Colour of the light modules and the quiet zone. */
export const QR_LIGHT = '#FFF1E2';

/** An image of the QR code of `text` in the page's QR colours, drawn from its SVG text. */
export function qrImage(text) {
  // The SVG goes in as an image address, so no markup is ever parsed into the page; as a
  // vector image it stays crisp at any size.
  const svg = qrSvg(text, { dark: QR_DARK, light: QR_LIGHT });
  return h('img', {
    class: 'qr-img',
    alt: '',
    src: `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`,
  });
}

/** One static QR code of `text` in a small square stage, role img with the accessible `label`. */
export function qrStatic(text, label) {
  return h(
    'div',
    { class: 'qr-stage static qr-static', role: 'img', 'aria-label': label },
    qrImage(text),
  );
}
