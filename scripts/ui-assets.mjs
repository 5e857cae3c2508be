#!/usr/bin/env node
// The page's own fonts and images, which ship with it (nothing is fetched at run time): the four
// web font files from their npm packages and the ring mark drawn by draw-ring.mjs. The page build
// calls `writeUiAssets` with its output folder; run by hand it fills the source folder for tests.
//
//   node scripts/ui-assets.mjs [ui-dir]

import { copyFileSync, mkdirSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { writeRings } from './draw-ring.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');

/** Font files: source under node_modules and name under fonts/ (Latin faces only). */
export const FONT_FILES = [
  [
    '@fontsource-variable/geist/files/geist-latin-wght-normal.woff2',
    'geist-latin-wght-normal.woff2',
  ],
  [
    '@fontsource-variable/geist-mono/files/geist-mono-latin-wght-normal.woff2',
    'geist-mono-latin-wght-normal.woff2',
  ],
  [
    '@fontsource/instrument-serif/files/instrument-serif-latin-400-normal.woff2',
    'instrument-serif-latin-400-normal.woff2',
  ],
  [
    '@fontsource/instrument-serif/files/instrument-serif-latin-400-italic.woff2',
    'instrument-serif-latin-400-italic.woff2',
  ],
];

/** Copies the fonts to <uiDir>/fonts and draws the ring images into <uiDir>/img. */
export function writeUiAssets(uiDir) {
  const fonts = join(uiDir, 'fonts');
  mkdirSync(fonts, { recursive: true });
  for (const [from, to] of FONT_FILES)
    copyFileSync(join(ROOT, 'node_modules', from), join(fonts, to));
  writeRings(join(uiDir, 'img'));
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  writeUiAssets(resolve(process.argv[2] || join(ROOT, 'ui')));
}
