// Timing and printing shared by the benchmarks. This module runs in Node and, bundled into a
// benchmark body, in Chromium, so it imports nothing.

/** Runs fn once to warm up, then until at least `budget` ms have passed; the mean ms of one run. */
export function meanTime(fn, budget) {
  fn();
  let runs = 0;
  const start = performance.now();
  while (performance.now() - start < budget) {
    fn();
    runs++;
  }
  return (performance.now() - start) / runs;
}

/** Prints [name, value, unit] rows one a line as "name: value unit", each name after `prefix`. */
export function printFigures(rows, prefix = '') {
  for (const [name, value, unit] of rows) console.log(`${prefix}${name}: ${value} ${unit}`);
}
