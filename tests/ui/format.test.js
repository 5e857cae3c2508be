// Time formats of the page toolkit, run in Node (they touch no element).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fmtUtc, fmtAgo } from '../../ui/js/dom.js';

test('fmtUtc pads every field but the year and always speaks UTC', () => {
  const cases = [
    [0, '1970-01-01 00:00 UTC'],
    [Date.UTC(2026, 11, 13, 9, 5, 59, 999), '2026-12-13 09:05 UTC'],
    [Date.UTC(2024, 1, 29, 23, 59), '2024-02-29 23:59 UTC'],
    [Date.UTC(10000, 0, 1), '10000-01-01 00:00 UTC'],
  ];
  for (const [ms, want] of cases) assert.equal(fmtUtc(ms), want, String(ms));
});

test('fmtAgo rounds to whole seconds, then floors into its units', () => {
  const now = 1_800_000_000_000;
  const cases = [
    [now, 'just now'],
    [now + 5_000, 'just now'], // clock skew: a future time counts as zero
    [now - 59_499, 'just now'],
    [now - 59_500, '1 min ago'], // 59.5 s rounds to 60
    [now - 3_599_000, '59 min ago'],
    [now - 3_600_000, '1 h ago'],
    [now - 86_399_000, '23 h ago'],
    [now - 86_400_000, '1 d ago'],
    [now - 400 * 86_400_000, '400 d ago'],
  ];
  for (const [ms, want] of cases) assert.equal(fmtAgo(ms, now), want, String(now - ms));
});
