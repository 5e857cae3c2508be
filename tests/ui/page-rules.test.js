// Page-wide rules checked over the sources: no markup parsed from text (so no data can become
// elements) and no style attribute written (the content policy would ignore it, silently
// leaving an element unstyled). Comments are left out of the scan.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));
const FOLDERS = ['ui/js', 'sdk/src'];
const FORBIDDEN = [
  [
    /\.innerHTML\b|\.outerHTML\b|insertAdjacentHTML|document\.write\b|createContextualFragment/,
    'markup parsed from text',
  ],
  [/setAttribute\(\s*['"]style['"]|\.cssText\b|style\s*=\s*["']/, 'a style attribute'],
];

function sources(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === 'vendor' ? [] : sources(path);
    return name.endsWith('.js') && !name.endsWith('.test.js') ? [path] : [];
  });
}

// Drops block and line comments, keeping line numbers.
function code(text) {
  return text
    .replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, ' '))
    .replace(/(^|[^:'"`\\])\/\/.*$/gm, '$1');
}

test('page sources parse no markup and write no style attribute', () => {
  const found = [];
  const files = FOLDERS.flatMap((f) => {
    try {
      return sources(join(ROOT, f));
    } catch {
      return [];
    }
  });
  assert.ok(files.length > 0);
  for (const file of files) {
    code(readFileSync(file, 'utf8'))
      .split('\n')
      .forEach((line, i) => {
        for (const [pattern, what] of FORBIDDEN) {
          if (pattern.test(line)) found.push(`${relative(ROOT, file)}:${i + 1}: ${what}`);
        }
      });
  }
  assert.deepEqual(found, []);
});
