// What the hostile-input tables share: garbage and look-alikes to put in each argument position,
// and the messages that give away a runtime accident rather than the library's own check.

import { inspect } from 'node:util';

/** Values that no exported function should take for anything it needs. */
export const HOSTILE = [
  undefined,
  null,
  NaN,
  Infinity,
  -1,
  0,
  1.5,
  2 ** 53,
  -1n,
  2n ** 256n,
  '',
  'x',
  '0x',
  'zz',
  '0X' + '11'.repeat(32),
  '0x' + '1'.repeat(63),
  true,
  {},
  [],
  [1, 2, 3],
  new Array(67).fill(null),
  { length: 32 },
  new Uint8Array(0),
  new Uint8Array(31),
  new Uint8Array(33),
  new Uint16Array(16),
  new ArrayBuffer(32),
  Object.create(null),
  { kind: 'execute' },
  { kind: 'batch', calls: [{}] },
  { kind: 'grant', token: null },
  { kind: 'toString' },
  { kind: '__proto__' },
  { root: '0x', action: { kind: 'cancel' } },
  { format: 'quorvel-seed', version: 1, kdf: { salt: '0x', iterations: -1 } },
  Symbol('s'),
  () => 0,
];

/** Messages of the engine's own failures: a check the library forgot to make. */
export const ACCIDENT =
  /Cannot (read|set|convert|destructure|mix)|is not (a function|iterable|defined|a constructor)|Invalid (array length|typed array length)|Maximum call stack|Do not know how to serialize/;

/** Why `error` is not the library's own answer, or null when it is. */
export function accidentIn(error) {
  if (!(error instanceof Error) || !error.message) return `threw ${String(error)}`;
  return ACCIDENT.test(error.message) ? error.message : null;
}

/** A hostile value, short, for a failure line. */
export const shown = (value) =>
  inspect(value, { depth: 0, maxArrayLength: 2, breakLength: Infinity });
