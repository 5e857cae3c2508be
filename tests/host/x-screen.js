// A screen of a test's own: an Xvfb server of a chosen size with no window manager, where the
// program's windows stay exactly where and as large as the program asks. Their geometry is read
// from X by xwininfo (x11-utils), and pictures of the whole screen come from the frame buffer that
// Xvfb keeps in a file.

import { execFile, spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { crc32, deflateSync } from 'node:zlib';
import { tempDir } from './harness.js';

const run = promisify(execFile);

/**
 * Starts Xvfb with one screen of `width` by `height` pixels. Resolves to the screen: its `display`
 * name, `windows(title)` (the viewable top-level windows of that title, each { x, y, width,
 * height } on the screen), `region(rect)` (the pixels of a part of the screen), `shot(path)` (a
 * PNG of the whole screen) and `close()`.
 */
export async function startScreen(width, height) {
  const frames = tempDir('quorvel-fb-');
  const server = spawn(
    'Xvfb',
    [
      '-displayfd',
      '3',
      '-screen',
      '0',
      `${width}x${height}x24`,
      '-nolisten',
      'tcp',
      // A server with no client left would reset itself, refusing whoever connects meanwhile.
      '-noreset',
      '-fbdir',
      frames,
    ],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] },
  );
  let log = '';
  server.stderr.on('data', (d) => (log += d));
  const number = await new Promise((resolve, reject) => {
    let said = '';
    server.stdio[3].on('data', (d) => {
      said += d;
      if (said.includes('\n')) resolve(said.trim());
    });
    server.on('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${log}`)));
    server.on('error', reject);
  });
  const display = `:${number}`;
  const xwininfo = async (...args) =>
    (await run('xwininfo', ['-display', display, ...args], { encoding: 'utf8' })).stdout;

  return {
    display,
    width,
    height,
    async windows(title) {
      // Top-level windows are the root's children: `0x20000e "Quorvel": (...)  960x640+0+0  +0+0`,
      // the last pair being the position on the screen.
      const tree = await xwininfo('-root', '-children');
      const found = [];
      for (const line of tree.split('\n')) {
        const m =
          /^\s+(0x[0-9a-f]+) "(.*)":.*\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)$/.exec(
            line,
          );
        if (!m || m[2] !== title) continue;
        if (!/Map State: IsViewable/.test(await xwininfo('-id', m[1]))) continue;
        found.push({ x: Number(m[5]), y: Number(m[6]), width: Number(m[3]), height: Number(m[4]) });
      }
      return found;
    },
    /** The pixels of `rect` ({ x, y, width, height }) as they are on the screen now. */
    region(rect) {
      const screen = readXwd(readFileSync(join(frames, 'Xvfb_screen0')));
      const out = Buffer.alloc(rect.width * rect.height * 3);
      for (let y = 0; y < rect.height; y += 1) {
        const from = ((rect.y + y) * screen.width + rect.x) * 3;
        screen.rgb.copy(out, y * rect.width * 3, from, from + rect.width * 3);
      }
      return out;
    },
    shot(path) {
      writeFileSync(path, png(readXwd(readFileSync(join(frames, 'Xvfb_screen0')))));
    },
    close() {
      server.kill('SIGTERM');
    },
  };
}

// The picture in the XWD file Xvfb keeps of its screen (a true-colour frame buffer of 32 bits a
// pixel): { width, height, rgb } with three octets a pixel, row after row.
function readXwd(xwd) {
  const field = (i) => xwd.readUInt32BE(i * 4);
  const [headerSize, width, height, byteOrder, bitsPerPixel, bytesPerLine] = [
    0, 4, 5, 7, 11, 12,
  ].map(field);
  const [redMask, greenMask, blueMask, colours] = [14, 15, 16, 19].map(field);
  if (bitsPerPixel !== 32)
    throw new Error(`unexpected frame buffer of ${bitsPerPixel} bits a pixel`);
  const shift = (mask) => 31 - Math.clz32(mask) - 7;
  const start = headerSize + colours * 12;
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const at = start + y * bytesPerLine + x * 4;
      const p = byteOrder === 0 ? xwd.readUInt32LE(at) : xwd.readUInt32BE(at);
      const out = (y * width + x) * 3;
      rgb[out] = (p & redMask) >>> shift(redMask);
      rgb[out + 1] = (p & greenMask) >>> shift(greenMask);
      rgb[out + 2] = (p & blueMask) >>> shift(blueMask);
    }
  }
  return { width, height, rgb };
}

function png({ width, height, rgb }) {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    rgb.copy(rows, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  }
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8 bits a sample, RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
