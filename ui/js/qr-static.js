// Static QR code: one text drawn as a single QR code in the page's QR colours, dark modules on
// warm pearl so that a phone camera reads it from across a desk.

import { h } from './dom.js';
import { qrSvg } from './vendor/tavu-sdk.js';

/** Colour of the dark modules of every QR code the page draws. */
export const QR_DARK = '#0F0A08';
/** Colour of the light modules and the quiet zone. */
export const QR_LIGHT = '#FFF1E2';

/** The SVG element of a QR code of `text` in the page's QR colours. */
export function qrElement(text) {
  // The SVG comes from our own drawing code as one line of markup; parsing it as an XML
  // document keeps it out of any HTML parser and out of innerHTML.
  const doc = new DOMParser().parseFromString(
    qrSvg(text, { dark: QR_DARK, light: QR_LIGHT }),
    'image/svg+xml',
  );
  const svg = document.importNode(doc.documentElement, true);
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  return svg;
}

/** One static QR code of `text` in a small square stage, role img with the accessible `label`. */
export function qrStatic(text, label) {
  return h(
    'div',
    { class: 'qr-stage qr-static', role: 'img', 'aria-label': label },
    qrElement(text),
  );
}
