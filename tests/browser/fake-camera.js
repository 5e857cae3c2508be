// A video file for Chromium's fake camera (--use-file-for-fake-video-capture): QR frames drawn
// from the formats library's QR matrices, dark modules on a light ground with the quiet zone,
// one code per video frame, as raw YUV 4:2:0 in the Y4M container.

import { openSync, writeSync, closeSync } from 'node:fs';
import { qrMatrix } from '../../sdk/src/index.js';

const LIGHT = 235;
const DARK = 16;
const QUIET = 4;

/** A deterministic source of numbers in [0, 1) for a seed (mulberry32). */
export function seededRandom(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/**
 * The order frames are shown in: every index in a random order, with `repeats` of them shown a
 * second time at random places (never twice in a row).
 */
export function shuffledWithRepeats(count, repeats, random) {
  const order = Array.from({ length: count }, (_, i) => i);
  for (let i = count - 1; i > 0; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    [order[i], order[j]] = [order[j], order[i]];
  }
  for (let r = 0; r < repeats; r += 1) {
    const at = 1 + Math.floor(random() * (order.length - 1));
    const frame = Math.floor(random() * count);
    if (order[at - 1] !== frame && order[at] !== frame) order.splice(at, 0, frame);
  }
  return order;
}

/** The luma plane of one text's QR code, as large as fits, centred in a width x height picture. */
function lumaOf(text, width, height) {
  const m = qrMatrix(text);
  const side = m.length + 2 * QUIET;
  const px = Math.floor((height * 0.9) / side);
  const x0 = Math.floor((width - side * px) / 2);
  const y0 = Math.floor((height - side * px) / 2);
  const y = new Uint8Array(width * height).fill(DARK + 40);
  for (let row = 0; row < side * px; row += 1) {
    const my = Math.floor(row / px) - QUIET;
    for (let col = 0; col < side * px; col += 1) {
      const mx = Math.floor(col / px) - QUIET;
      const dark = my >= 0 && mx >= 0 && my < m.length && mx < m.length && m[my][mx];
      y[(y0 + row) * width + x0 + col] = dark ? DARK : LIGHT;
    }
  }
  return y;
}

/** Writes a Y4M file at `path` showing `texts` one per frame at `fps` frames a second. */
export function writeY4m(path, texts, { width = 1280, height = 720, fps = 10 } = {}) {
  const fd = openSync(path, 'w');
  try {
    writeSync(fd, `YUV4MPEG2 W${width} H${height} F${fps}:1 Ip A1:1 C420jpeg\n`);
    const chroma = new Uint8Array((width / 2) * (height / 2) * 2).fill(128);
    const lumas = new Map();
    for (const text of texts) {
      if (!lumas.has(text)) lumas.set(text, lumaOf(text, width, height));
      writeSync(fd, 'FRAME\n');
      writeSync(fd, lumas.get(text));
      writeSync(fd, chroma);
    }
  } finally {
    closeSync(fd);
  }
}
