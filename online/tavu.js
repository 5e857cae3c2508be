#!/usr/bin/env node
// The `tavu` executable: runs the command line against the process's streams.

import { main } from './main.js';
import { playFrames } from './player.js';

const write = (stream) => (text) => stream.write(`${text}\n`);

process.exitCode = await main(process.argv.slice(2), {
  out: write(process.stdout),
  err: write(process.stderr),
  // The QR code goes where the person is looking: a terminal, never a pipe or a file.
  player: process.stderr.isTTY
    ? (frames, caption) => playFrames(frames, process.stderr, caption)
    : null,
});
