// The page's icon set: thin line art on a 20 x 20 grid, stroked in the current text colour by the
// <svg> that `dom.icon` prepares. Every shape is built with createElementNS from the fixed table
// below; no markup text is parsed.

const SVG_NS = 'http://www.w3.org/2000/svg';

// A dot is a zero-length stroke: with round caps it draws a disc the width of the line.
const dot = (x, y) => ['path', `M${x} ${y}v.01`];
const p = (d) => ['path', d];
const circle = (cx, cy, r) => ['circle', cx, cy, r];
const rect = (x, y, w, hgt, rx = 0) => ['rect', x, y, w, hgt, rx];

const ICONS = {
  accounts: [rect(2.5, 4.5, 15, 11, 1.5), p('M2.5 8h15'), p('M5.5 12.5h4')],
  sign: [p('M13.2 3.8l3 3L7 16H4v-3z'), p('M11.2 5.8l3 3')],
  agents: [
    circle(9, 7, 3),
    p('M3.5 17c0-3.2 2.5-5.5 5.5-5.5s5.5 2.3 5.5 5.5'),
    p('M14.6 3.4l1.6-1.2'),
    p('M15.6 6.6l1.9.4'),
  ],
  guardians: [
    p('M10 2.5l6 2.2v4.6c0 4-2.6 6.6-6 8.2-3.4-1.6-6-4.2-6-8.2V4.7z'),
    p('M7.3 10l2 2 3.6-4'),
  ],
  settings: [
    p('M3 7h2.7M9.3 7H17'),
    circle(7.5, 7, 1.8),
    p('M3 13h7.7M14.3 13H17'),
    circle(12.5, 13, 1.8),
  ],
  help: [circle(10, 10, 7.5), p('M7.9 8a2.1 2.1 0 1 1 2.9 1.9c-.5.3-.8.7-.8 1.3v.5'), dot(10, 14)],
  lock: [rect(4.5, 9, 11, 8, 1.5), p('M7 9V6.5a3 3 0 0 1 6 0V9'), p('M10 12.2v1.8')],
  unlock: [rect(4.5, 9, 11, 8, 1.5), p('M7 9V6.5a3 3 0 0 1 5.8-1.1'), p('M10 12.2v1.8')],
  copy: [
    rect(7, 7, 10, 10, 1.5),
    p('M13 7V4.5A1.5 1.5 0 0 0 11.5 3h-7A1.5 1.5 0 0 0 3 4.5v7A1.5 1.5 0 0 0 4.5 13H7'),
  ],
  qr: [
    rect(3, 3, 5, 5, 0.5),
    rect(12, 3, 5, 5, 0.5),
    rect(3, 12, 5, 5, 0.5),
    dot(12.5, 12.5),
    dot(16.5, 12.5),
    dot(14.5, 14.5),
    dot(12.5, 16.5),
    dot(16.5, 16.5),
    dot(5.5, 5.5),
    dot(14.5, 5.5),
    dot(5.5, 14.5),
  ],
  check: [p('M4.5 10.5l3.5 3.5 7.5-8')],
  x: [p('M5 5l10 10M15 5L5 15')],
  plus: [p('M10 4v12M4 10h12')],
  arrow: [p('M4 10h12M11 5l5 5-5 5')],
  back: [p('M16 10H4M9 5l-5 5 5 5')],
  camera: [
    p(
      'M3 7.5A1.5 1.5 0 0 1 4.5 6h2L8 4h4l1.5 2h2A1.5 1.5 0 0 1 17 7.5v7a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 3 14.5z',
    ),
    circle(10, 11, 3),
  ],
  file: [p('M11.5 2.5h-6a1 1 0 0 0-1 1v13a1 1 0 0 0 1 1h9a1 1 0 0 0 1-1V6.5z'), p('M11.5 2.5v4h4')],
  paste: [
    rect(4.5, 4, 11, 13.5, 1.5),
    rect(7.5, 2.5, 5, 3, 1),
    p('M7.5 9.5h5M7.5 12h5M7.5 14.5h3'),
  ],
  play: [p('M6.5 4.5v11l9-5.5z')],
  pause: [p('M7 4.5v11M13 4.5v11')],
  step: [p('M5 4.5v11l8-5.5z'), p('M15.5 4.5v11')],
  eye: [p('M2 10s3-5.5 8-5.5S18 10 18 10s-3 5.5-8 5.5S2 10 2 10z'), circle(10, 10, 2.5)],
  warn: [
    p('M8.7 3.8a1.5 1.5 0 0 1 2.6 0l6.3 11a1.5 1.5 0 0 1-1.3 2.2H3.7a1.5 1.5 0 0 1-1.3-2.2z'),
    p('M10 8v3.5'),
    dot(10, 14.2),
  ],
  wifi: [
    p('M2.5 8.2a11 11 0 0 1 15 0'),
    p('M5 11a7.2 7.2 0 0 1 10 0'),
    p('M7.5 13.6a3.6 3.6 0 0 1 5 0'),
    dot(10, 16.2),
    p('M3 3l14 14'),
  ],
  key: [circle(6.5, 13.5, 3.5), p('M9 11l7.5-7.5'), p('M14 6l2 2M11.8 8.2l1.6 1.6')],
  refresh: [
    p('M15.6 8A6 6 0 0 0 4.9 6.3'),
    p('M4.5 3.3v3.2h3.2'),
    p('M4.4 12a6 6 0 0 0 10.7 1.7'),
    p('M15.5 16.7v-3.2h-3.2'),
  ],
  trash: [
    p('M3.5 5.5h13'),
    p('M8 5.5V4a1 1 0 0 1 1-1h2a1 1 0 0 1 1 1v1.5'),
    p('M5 5.5l.8 10.6a1.5 1.5 0 0 0 1.5 1.4h5.4a1.5 1.5 0 0 0 1.5-1.4L15 5.5'),
    p('M8.5 8.5v6M11.5 8.5v6'),
  ],
  download: [p('M10 3v10M5.5 8.5L10 13l4.5-4.5'), p('M4 16.5h12')],
};

/** The names of every icon in the set. */
export const ICON_NAMES = Object.freeze(Object.keys(ICONS));

/** Draws the named icon's shapes into an <svg> element; an unknown name leaves it empty. */
export function drawIcon(svg, name) {
  const shapes = Object.hasOwn(ICONS, name) ? ICONS[name] : [];
  for (const [tag, ...a] of shapes) {
    const el = document.createElementNS(SVG_NS, tag);
    if (tag === 'path') el.setAttribute('d', a[0]);
    else if (tag === 'circle') {
      el.setAttribute('cx', a[0]);
      el.setAttribute('cy', a[1]);
      el.setAttribute('r', a[2]);
    } else {
      el.setAttribute('x', a[0]);
      el.setAttribute('y', a[1]);
      el.setAttribute('width', a[2]);
      el.setAttribute('height', a[3]);
      if (a[4]) el.setAttribute('rx', a[4]);
    }
    svg.appendChild(el);
  }
  return svg;
}
