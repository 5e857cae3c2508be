#!/usr/bin/env node
// Draws the ring mark: an octagonal ring of eight bevelled segments, violet and lavender on the
// left, peach and pearl at the top, ember at the upper right over a soft ember halo, pearl on the
// right and rose at the bottom, on a transparent ground. Rendered analytically (signed distances
// give the anti-aliased edges), so the same code makes every size without an image library.
//
//   node scripts/draw-ring.mjs [out-dir]    writes ring-96.png, ring-256.png and ring-1024.png

import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { PNG } from 'pngjs';

/** The square sizes the page uses: page icon and brand mark, a middle size, and the gate art. */
export const RING_SIZES = [96, 256, 1024];

const hex = (s) => [1, 3, 5].map((i) => parseInt(s.slice(i, i + 2), 16));

// Colour around the ring by angle in degrees (0 = right, counter-clockwise, y up).
const STOPS = [
  [-180, hex('#8F68C9')], // violet, left
  [-135, hex('#B98BC8')], // mauve, lower left
  [-90, hex('#E7A3C0')], // rose, bottom
  [-40, hex('#F7D3D3')], // pearl rose, lower right
  [0, hex('#FFF1E2')], // pearl, right
  [28, hex('#FFB08A')],
  [45, hex('#FF5A1F')], // ember, upper right
  [66, hex('#FFC7A4')],
  [90, hex('#FFF1E2')], // pearl, top
  [120, hex('#F8C9A6')], // peach
  [150, hex('#B9A3E6')], // lavender
  [180, hex('#8F68C9')], // violet, left again
];

function colourAt(deg) {
  for (let i = 1; i < STOPS.length; i++) {
    const [a1, c1] = STOPS[i];
    if (deg <= a1) {
      const [a0, c0] = STOPS[i - 1];
      const t = (deg - a0) / (a1 - a0);
      return c0.map((v, k) => v + (c1[k] - v) * t);
    }
  }
  return STOPS[STOPS.length - 1][1];
}

const clamp01 = (x) => (x < 0 ? 0 : x > 1 ? 1 : x);

/** Renders the ring at `size` x `size` pixels; returns PNG octets. */
export function drawRing(size) {
  const png = new PNG({ width: size, height: size });
  const px = 1 / size; // one pixel in unit coordinates (the image spans -0.5 .. 0.5)
  const rOut = 0.4;
  const rIn = 0.285;
  const gap = 0.014;
  const bevel = 0.034;
  const halo = { x: 0.205, y: 0.205, r: 0.23, a: 0.5 };
  const light = [-0.55, 0.72]; // from the upper left
  const ln = Math.hypot(...light);
  const L = [light[0] / ln, light[1] / ln];

  for (let j = 0; j < size; j++) {
    for (let i = 0; i < size; i++) {
      const x = (i + 0.5) / size - 0.5;
      const y = 0.5 - (j + 0.5) / size;
      const deg = (Math.atan2(y, x) * 180) / Math.PI;
      const k = Math.round(deg / 45);
      const a = (k * Math.PI) / 4;
      const n = [Math.cos(a), Math.sin(a)];
      const t = [-n[1], n[0]];
      const d = x * n[0] + y * n[1];
      const along = x * t[0] + y * t[1];
      // Distance to each edge of this segment: inner, outer and the two gaps at its ends.
      const half = d * Math.tan(Math.PI / 8);
      const endDist = (half - Math.abs(along)) * Math.cos(Math.PI / 8) - gap / 2;
      const inner = d - rIn;
      const outer = rOut - d;
      const sd = Math.min(inner, outer, endDist);
      const cover = clamp01(sd / px + 0.5);

      // Halo: a soft ember glow behind the upper right.
      const hd = Math.hypot(x - halo.x, y - halo.y) / halo.r;
      const haloA = halo.a * Math.exp(-hd * hd * 2.2);

      let rgb = [255, 90, 31];
      let alpha = haloA;
      if (cover > 0) {
        // Bevel: the nearest edge within the bevel width decides the facet that catches the light.
        let facet = null;
        let nearest = Math.min(inner, outer, endDist);
        if (nearest < bevel) {
          if (nearest === outer) facet = n;
          else if (nearest === inner) facet = [-n[0], -n[1]];
          else facet = along > 0 ? t : [-t[0], -t[1]];
        }
        const base = colourAt(deg);
        // Across the band: slightly deeper towards the centre, as if the ring were rounded.
        const band = clamp01((d - rIn) / (rOut - rIn));
        let shade = 0.9 + 0.12 * band;
        if (facet) {
          const depth = 1 - clamp01(nearest / bevel);
          shade += (0.42 * (facet[0] * L[0] + facet[1] * L[1]) - 0.04) * (0.55 + 0.45 * depth);
        }
        const lit = base.map((v) => Math.min(255, v * shade + (shade > 1 ? (shade - 1) * 60 : 0)));
        // The ring over the halo, premultiplied by coverage.
        const outA = cover + alpha * (1 - cover);
        rgb = lit.map((v, c) => (v * cover + rgb[c] * alpha * (1 - cover)) / (outA || 1));
        alpha = outA;
      }
      const o = (j * size + i) * 4;
      png.data[o] = Math.round(rgb[0]);
      png.data[o + 1] = Math.round(rgb[1]);
      png.data[o + 2] = Math.round(rgb[2]);
      png.data[o + 3] = Math.round(alpha * 255);
    }
  }
  return PNG.sync.write(png);
}

/** Writes every size of the ring into `dir` as ring-<size>.png; returns the paths. */
export function writeRings(dir) {
  mkdirSync(dir, { recursive: true });
  return RING_SIZES.map((s) => {
    const path = join(dir, `ring-${s}.png`);
    writeFileSync(path, drawRing(s));
    return path;
  });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
  const out = process.argv[2] ? resolve(process.argv[2]) : join(root, 'ui/img');
  for (const p of writeRings(out)) console.log(p);
}
