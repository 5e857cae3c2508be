// What the host process holds in memory: an image of it, as a core dump would hold it, and the
// places where a secret's octets or its hexadecimal text appear in that image.
import { execFileSync, spawnSync } from 'node:child_process';
import { closeSync, openSync, readFileSync, readSync, writeFileSync, writeSync } from 'node:fs';

const PAGE = 4096;
// The version in WebKit's user agent ("AppleWebKit/605.1.15 ... Safari/605.1.15"), which heads
// the requests WebKit keeps in its buffers; either half of the text may be overwritten.
const WEBKIT_VERSION = '/605.1.15';

// The mappings a core dump holds: readable, and not marked "do not dump".
function dumpedMappings(pid) {
  const mappings = [];
  let current;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = line.match(/^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$/);
    if (head) {
      current = {
        start: parseInt(head[1], 16),
        end: parseInt(head[2], 16),
        readable: head[3][0] === 'r',
        name: head[4],
        dontDump: false,
      };
      mappings.push(current);
    } else if (line.startsWith('VmFlags:')) {
      current.dontDump = line.split(/\s+/).includes('dd');
    }
  }
  return mappings.filter((m) => m.readable && !m.dontDump && m.name !== '[vvar]');
}

/**
 * Writes to `file` every page of process `pid` that a core dump would hold and that the process
 * has ever touched (resident or swapped), with the process stopped meanwhile. The pages it never
 * touched read as zeros and are left out: the program's engine reserves gigabytes it never uses,
 * which a whole core file (gcore) writes out as zeros. Needs the right to trace the process.
 */
export function residentImage(pid, file) {
  const out = openSync(file, 'w');
  const mem = openSync(`/proc/${pid}/mem`, 'r');
  const pagemap = openSync(`/proc/${pid}/pagemap`, 'r');
  process.kill(pid, 'SIGSTOP');
  let written = 0;
  try {
    for (const m of dumpedMappings(pid)) {
      const pages = (m.end - m.start) / PAGE;
      const entries = Buffer.alloc(pages * 8);
      readSync(pagemap, entries, 0, entries.length, (m.start / PAGE) * 8);
      for (let i = 0; i < pages;) {
        // Bit 63: present in memory; bit 62: swapped out.
        const used = (k) => entries.readBigUInt64LE(k * 8) >> 62n !== 0n;
        if (!used(i)) {
          i++;
          continue;
        }
        let j = i;
        while (j < pages && used(j)) j++;
        const chunk = Buffer.alloc((j - i) * PAGE);
        try {
          readSync(mem, chunk, 0, chunk.length, m.start + i * PAGE);
          writeSync(out, chunk);
          written += chunk.length;
        } catch {
          // A page the kernel will not read (a guard page) holds nothing of the process's.
        }
        i = j;
      }
    }
  } finally {
    process.kill(pid, 'SIGCONT');
    closeSync(pagemap);
    closeSync(mem);
    closeSync(out);
  }
  return written;
}

/** A whole core file of process `pid` made by gdb's gcore, as `file`. */
export function gcoreImage(pid, file) {
  execFileSync('gcore', ['-o', file, String(pid)], { stdio: 'ignore' });
  execFileSync('mv', [`${file}.${pid}`, file]);
}

/**
 * The places in the image `file` that hold a copy of the 32 octets `secret`, or any half of it:
 * 16 or more of its octets in a row, or 32 or more characters in a row of its hexadecimal text in
 * either case. Matches within 64 octets of each other count as one place. Each place says whether
 * it lies in a request as the web view keeps it: its headers, with the user agent, just before.
 */
export function secretCopies(file, secret) {
  const hex = secret.toString('hex');
  const patterns = [];
  for (let i = 0; i + 16 <= 32; i++) patterns.push(secret.subarray(i, i + 16));
  for (const text of [hex, hex.toUpperCase()]) {
    for (let i = 0; i + 32 <= 64; i++) patterns.push(Buffer.from(text.slice(i, i + 32), 'latin1'));
  }
  // grep reads its patterns one a line, so a pattern holding a line break would be split.
  if (patterns.some((p) => p.includes(0x0a) || p.includes(0x00))) {
    throw new Error('the secret holds a zero octet or a line break');
  }
  const list = `${file}.patterns`;
  writeFileSync(list, Buffer.concat(patterns.flatMap((p) => [p, Buffer.from('\n')])));
  const found = spawnSync('grep', ['-obaF', '-f', list, file], {
    env: { ...process.env, LC_ALL: 'C' },
    maxBuffer: 1 << 28,
  });
  if (found.status > 1) throw new Error(`grep failed: ${found.stderr}`);
  const offsets = found.stdout
    .toString('latin1')
    .split('\n')
    .filter(Boolean)
    .map((line) => Number(line.slice(0, line.indexOf(':'))))
    .sort((a, b) => a - b);
  const places = [];
  let last = -Infinity;
  const image = openSync(file, 'r');
  try {
    for (const at of offsets) {
      if (at - last > 64) {
        const before = Buffer.alloc(Math.min(at, 1024));
        readSync(image, before, 0, before.length, at - before.length);
        // What lies just before, in printable characters, to tell the place apart in a report.
        const context = before
          .subarray(-48)
          .toString('latin1')
          .replace(/[^\x20-\x7e]/g, '.');
        places.push({ at, inWebViewRequest: before.includes(WEBKIT_VERSION), context });
      }
      last = at;
    }
  } finally {
    closeSync(image);
  }
  return places;
}
