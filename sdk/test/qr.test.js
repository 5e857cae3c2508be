// QR drawings read back by decoders that are not the generator: jsQR on rasterised pixels and
// zbarimg (ZBar) on PNG files. The SVG and terminal drawings are turned back into pixels from their
// own text, so their geometry is what gets decoded.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import jsQR from 'jsqr';
import { PNG } from 'pngjs';
import { qrMatrix, qrSvg, qrTerminal } from '../src/qr.js';

const SHORT = 'TAVU1|e3b0c442|0|1|';
const B64URL = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
const LONG =
  'TAVU1|0a1b2c3d|3|12|' + Array.from({ length: 360 }, (_, i) => B64URL[(i * 37) % 64]).join('');

// Grid (rows of booleans, quiet zone already included) -> RGBA pixels, `scale` pixels a module.
function toImage(grid, scale = 4) {
  const side = grid.length * scale;
  const data = new Uint8ClampedArray(side * side * 4).fill(255);
  for (let y = 0; y < side; y++) {
    for (let x = 0; x < side; x++) {
      if (!grid[Math.floor(y / scale)][Math.floor(x / scale)]) continue;
      const at = (y * side + x) * 4;
      data[at] = data[at + 1] = data[at + 2] = 0;
    }
  }
  return { data, width: side, height: side };
}

const withQuiet = (grid, q) => {
  const n = grid.length + 2 * q;
  return Array.from({ length: n }, (_, y) =>
    Array.from({ length: n }, (_, x) => Boolean(grid[y - q]?.[x - q])),
  );
};

// The SVG's own rect and path commands painted onto a grid.
function gridFromSvg(svg) {
  const side = Number(/viewBox="0 0 (\d+) \1"/.exec(svg)[1]);
  const grid = Array.from({ length: side }, () => new Array(side).fill(false));
  const d = /<path d="([^"]*)"/.exec(svg)[1];
  const runs = [...d.matchAll(/M(\d+) (\d+)h(\d+)v1h-(\d+)z/g)];
  assert.equal(runs.map((m) => m[0]).join(''), d, 'path is nothing but runs');
  for (const [, x, y, w, back] of runs) {
    assert.equal(w, back);
    for (let i = 0; i < Number(w); i++) grid[Number(y)][Number(x) + i] = true;
  }
  return grid;
}

// Block characters back to module rows: each character is an upper and a lower module.
function gridFromTerminal(text) {
  const upper = { '\u2588': true, '\u2580': true, '\u2584': false, ' ': false };
  const lower = { '\u2588': true, '\u2580': false, '\u2584': true, ' ': false };
  const rows = [];
  for (const line of text.split('\n')) {
    rows.push([...line].map((c) => upper[c]));
    rows.push([...line].map((c) => lower[c]));
  }
  return rows;
}

function jsqrRead(grid) {
  const { data, width, height } = toImage(grid);
  return jsQR(data, width, height)?.data;
}

function zbarRead(grid, dir, name) {
  const { data, width, height } = toImage(grid);
  const png = new PNG({ width, height });
  png.data = Buffer.from(data.buffer);
  const file = join(dir, name + '.png');
  writeFileSync(file, PNG.sync.write(png));
  return execFileSync('zbarimg', ['--quiet', '--raw', file], {
    encoding: 'latin1',
    stdio: ['ignore', 'pipe', 'ignore'], // it complains on stderr about a missing D-Bus
  }).replace(/\n$/, '');
}

test('matrix, SVG and terminal drawings decode to the same text with jsQR and zbarimg', (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'quorvel-qr-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  for (const [label, text] of [
    ['short', SHORT],
    ['long', LONG],
  ]) {
    const drawings = {
      matrix: withQuiet(qrMatrix(text), 4),
      svg: gridFromSvg(qrSvg(text, { px: 300 })),
      terminal: gridFromTerminal(qrTerminal(text)),
    };
    for (const [kind, grid] of Object.entries(drawings)) {
      assert.equal(jsqrRead(grid), text, `jsQR, ${label} ${kind}`);
      assert.equal(zbarRead(grid, dir, `${label}-${kind}`), text, `zbarimg, ${label} ${kind}`);
    }
  }
});

test('level L, smallest version, byte mode: the symbol size steps at the capacity limits', () => {
  // Byte-mode capacities at level L from the QR standard's tables: 17 (version 1), 32 (2),
  // 367 (12), 2953 (40).
  const cases = [
    [1, 21],
    [17, 21],
    [18, 25],
    [32, 25],
    [33, 29],
    [367, 65],
    [368, 69],
    [2953, 177],
  ];
  for (const [length, size] of cases) {
    const grid = qrMatrix('x'.repeat(length));
    assert.equal(grid.length, size, `${length} characters`);
    assert.ok(grid.every((row) => row.length === size && row.every((m) => typeof m === 'boolean')));
  }
  assert.throws(() => qrMatrix('x'.repeat(2954)), { message: 'text too long for a QR code' });
  assert.equal(qrMatrix(LONG).length, 17 + 4 * 13); // 380 characters need version 13
});

test('the SVG is one line in the fixed form', () => {
  const size = qrMatrix(SHORT).length;
  const S = size + 8;
  const plain = qrSvg(SHORT);
  assert.match(
    plain,
    new RegExp(
      `^<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${S} ${S}" shape-rendering="crispEdges">` +
        `<rect width="${S}" height="${S}" fill="#fff"/><path d="(M\\d+ \\d+h\\d+v1h-\\d+z)+" fill="#000"/></svg>$`,
    ),
  );
  // The finder pattern's top edge: seven dark modules from the top left corner of the symbol.
  assert.ok(plain.includes('<path d="M4 4h7v1h-7z'));
  const sized = qrSvg(SHORT, { px: 300, dark: '#123', light: 'transparent' });
  assert.ok(
    sized.startsWith(
      `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${S} ${S}" width="300" height="300" shape-rendering="crispEdges"><rect width="${S}" height="${S}" fill="transparent"/>`,
    ),
  );
  assert.ok(sized.endsWith('fill="#123"/></svg>'));
  assert.ok(qrSvg(SHORT, { dark: 'a"b' }).includes('fill="a&quot;b"'));
  // Runs are maximal: no run ends where the next one in the same row begins.
  for (const [, x, y, w] of plain.matchAll(/M(\d+) (\d+)h(\d+)/g)) {
    assert.ok(!plain.includes(`M${Number(x) + Number(w)} ${y}h`));
  }
});

test('the terminal drawing has (n + 5) / 2 lines of n + 4 characters', () => {
  for (const text of [SHORT, LONG]) {
    const n = qrMatrix(text).length;
    const lines = qrTerminal(text).split('\n');
    assert.equal(lines.length, (n + 5) / 2);
    for (const line of lines) assert.equal([...line].length, n + 4);
    assert.match(lines[0], /^ +$/); // quiet rows above
    assert.match(lines.at(-1), /^ +$/); // row n + 1 is quiet, row n + 2 lies outside
    assert.ok(!qrTerminal(text).endsWith('\n'));
  }
});
