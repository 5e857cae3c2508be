// What the host process holds in memory: an image of it, as a core dump would hold it, and the
// places where a secret's octets or its hexadecimal text appear in that image.
import { execFileSync } from 'node:child_process';
import { closeSync, openSync, readFileSync, readSync, writeSync } from 'node:fs';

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
 * The places in the image `file` that hold a copy of the 32 octets `secret`, or of half of it:
 * 16 or more of its octets in a row, or 32 or more characters in a row of its hexadecimal text in
 * either case. Copies within 64 octets of each other count as one place. Each place says whether
 * it lies in a request as the web view keeps it: its headers, with the user agent, just before.
 */
export function secretCopies(file, secret) {
  const hex = secret.toString('hex');
  // Each form with the shortest run that counts. Every such run holds one of two anchors: the
  // second or the third quarter of the form.
  const forms = [
    { text: secret, least: 16 },
    { text: Buffer.from(hex, 'latin1'), least: 32 },
    { text: Buffer.from(hex.toUpperCase(), 'latin1'), least: 32 },
  ];
  const image = openSync(file, 'r');
  const starts = new Set();
  const CHUNK = 1 << 26;
  const OVERLAP = 256;
  const buffer = Buffer.alloc(CHUNK + OVERLAP);
  try {
    for (let base = 0; ; base += CHUNK) {
      const got = readSync(image, buffer, 0, buffer.length, base);
      if (got === 0) break;
      const view = buffer.subarray(0, got);
      for (const { text, least } of forms) {
        const q = text.length / 4;
        for (const k of [q, 2 * q]) {
          const anchor = text.subarray(k, k + q);
          for (let at = view.indexOf(anchor); at !== -1; at = view.indexOf(anchor, at + 1)) {
            // The whole run of the form around the anchor.
            let back = 0;
            while (k - back > 0 && at - back > 0 && view[at - back - 1] === text[k - back - 1]) {
              back++;
            }
            let ahead = q;
            while (k + ahead < text.length && view[at + ahead] === text[k + ahead]) ahead++;
            if (back + ahead >= least) starts.add(base + at - back);
          }
        }
      }
      if (got < buffer.length) break;
    }
    const places = [];
    let last = -Infinity;
    for (const at of [...starts].sort((a, b) => a - b)) {
      if (at - last > 64) places.push(describePlace(image, at));
      last = at;
    }
    return places;
  } finally {
    closeSync(image);
  }
}

function describePlace(image, at) {
  const before = Buffer.alloc(Math.min(at, 1024));
  readSync(image, before, 0, before.length, at - before.length);
  // What lies just before, in printable characters, to tell the place apart in a report.
  const context = before
    .subarray(-48)
    .toString('latin1')
    .replace(/[^\x20-\x7e]/g, '.');
  return { at, inWebViewRequest: before.includes(WEBKIT_VERSION), context };
}
