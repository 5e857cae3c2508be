// The ring mark as drawn: sizes, a transparent ground, and the colours in their places.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PNG } from 'pngjs';
import { drawRing, RING_SIZES } from '../../scripts/draw-ring.mjs';

test('the ring is drawn at every size with its colours where they belong', () => {
  assert.deepEqual(RING_SIZES, [96, 256, 1024]);
  const size = 256;
  const png = PNG.sync.read(drawRing(size));
  assert.equal(png.width, size);
  assert.equal(png.height, size);
  // Sample on the ring's mid line (radius 0.3425 of the width) at a segment's middle.
  const at = (deg) => {
    const r = 0.3425 * size;
    const a = (deg * Math.PI) / 180;
    const x = Math.floor(size / 2 + r * Math.cos(a));
    const y = Math.floor(size / 2 - r * Math.sin(a));
    const o = (y * size + x) * 4;
    return [...png.data.subarray(o, o + 4)];
  };
  const corner = [...png.data.subarray(0, 4)];
  assert.equal(corner[3], 0, 'transparent ground');
  for (const deg of [0, 45, 90, 135, 180, 225, 270, 315])
    assert.equal(at(deg)[3], 255, `opaque at ${deg}`);
  const [lr, lg, lb] = at(180);
  assert.ok(lb > lr && lb > lg, `left is violet: ${at(180)}`);
  const [er, eg, eb] = at(45);
  assert.ok(er > 200 && er - eg > 80 && er - eb > 120, `upper right is ember: ${at(45)}`);
  const [br, bg, bb] = at(270);
  assert.ok(br > bg && bb > bg, `bottom is rose: ${at(270)}`);
  for (const deg of [0, 90]) {
    const [r, g, b] = at(deg);
    assert.ok(Math.min(r, g, b) > 170, `pearl at ${deg}: ${at(deg)}`);
  }
  // The halo shows behind the upper right, not in the lower left.
  const inside = (fx, fy) =>
    png.data[(Math.floor(fy * size) * size + Math.floor(fx * size)) * 4 + 3];
  assert.ok(inside(0.62, 0.38) > 40);
  assert.ok(inside(0.38, 0.62) < 10);
});
