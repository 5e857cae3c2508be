// QR codes of frame texts: the symbol from qrcode-generator (level L, smallest version, byte mode)
// and three drawings of it: a module grid, a one-line SVG and block characters for a terminal.

import qrcode from 'qrcode-generator';

const SVG_QUIET = 4;
const TERMINAL_QUIET = 2;

/**
 * The QR symbol of a text as a square grid, true for a dark module, without the quiet zone.
 * @param {string} text ASCII text; each character is one octet (its low eight bits)
 * @returns {boolean[][]} rows from the top, each of 17 + 4 x version modules
 * @throws "text too long for a QR code" when no QR version holds it
 */
export function qrMatrix(text) {
  if (typeof text !== 'string') throw new TypeError('qr text must be a string');
  const qr = qrcode(0, 'L');
  qr.addData(text, 'Byte');
  try {
    qr.make();
  } catch (err) {
    // The generator throws bare strings; its only failure for a text is running out of room.
    if (typeof err === 'string' && err.startsWith('code length overflow')) {
      throw new Error('text too long for a QR code');
    }
    throw err;
  }
  const size = qr.getModuleCount();
  return Array.from({ length: size }, (_, row) =>
    Array.from({ length: size }, (_, col) => qr.isDark(row, col)),
  );
}

// Colours are the caller's; escaping keeps a stray quote from ending the attribute early.
const attr = (value) =>
  String(value).replace(
    /[&<>"]/g,
    (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c],
  );

/**
 * The QR code of a text as one line of SVG: a light square and one path of dark runs.
 * @param {string} text as qrMatrix
 * @param {{dark?: string, light?: string, px?: number}} [options] colours; px 0 leaves out width
 *   and height so the drawing scales to its box
 * @returns {string} the SVG text
 * @throws as qrMatrix
 */
export function qrSvg(text, options) {
  const { dark = '#000', light = '#fff', px = 0 } = options ?? {};
  const grid = qrMatrix(text);
  const size = grid.length;
  const side = size + 2 * SVG_QUIET;
  let d = '';
  for (let y = 0; y < size; y++) {
    const row = grid[y];
    for (let x = 0; x < size;) {
      if (!row[x]) {
        x++;
        continue;
      }
      let w = 1;
      while (x + w < size && row[x + w]) w++;
      d += `M${x + SVG_QUIET} ${y + SVG_QUIET}h${w}v1h-${w}z`;
      x += w;
    }
  }
  const box = px ? ` width="${attr(px)}" height="${attr(px)}"` : '';
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${side} ${side}"${box}` +
    ` shape-rendering="crispEdges"><rect width="${side}" height="${side}" fill="${attr(light)}"/>` +
    `<path d="${d}" fill="${attr(dark)}"/></svg>`
  );
}

/**
 * The QR code of a text as lines of block characters, two module rows per line.
 * @param {string} text as qrMatrix
 * @returns {string} (size + 5) / 2 lines joined by "\n", no final line feed
 * @throws as qrMatrix
 */
export function qrTerminal(text) {
  const grid = qrMatrix(text);
  const size = grid.length;
  const dark = (y, x) => y >= 0 && y < size && x >= 0 && x < size && grid[y][x];
  const lines = [];
  for (let y = -TERMINAL_QUIET; y < size + TERMINAL_QUIET; y += 2) {
    let line = '';
    for (let x = -TERMINAL_QUIET; x < size + TERMINAL_QUIET; x++) {
      const upper = dark(y, x);
      const lower = dark(y + 1, x);
      line += upper ? (lower ? '\u2588' : '\u2580') : lower ? '\u2584' : ' ';
    }
    lines.push(line);
  }
  return lines.join('\n');
}
