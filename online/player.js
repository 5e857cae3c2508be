// The request as an animated QR code in a terminal: each frame drawn with block characters, dark
// on light whatever the terminal's colours, replacing the last one three times a second.

import { qrTerminal } from '../sdk/src/index.js';

const FRAME_MS = 333;
const DARK_ON_LIGHT = '\x1b[30;47m';
const PLAIN = '\x1b[0m';

/**
 * Plays `frames` on the terminal `stream` until the process is interrupted (Ctrl-C), with
 * `caption` (optional) under each frame.
 */
export function playFrames(frames, stream, caption) {
  const drawings = frames.map((f) =>
    qrTerminal(f)
      .split('\n')
      .map((line) => DARK_ON_LIGHT + line + PLAIN),
  );
  let index = 0;
  let height = 0;
  const draw = () => {
    const lines = [
      ...drawings[index],
      ...(caption ? [caption] : []),
      `Frame ${index + 1} of ${frames.length}. Ctrl-C stops.`,
    ];
    // Back to the top of the last drawing, which is cleared: frames may differ in size.
    stream.write((height ? `\x1b[${height}A\x1b[J` : '') + lines.join('\n') + '\n');
    height = lines.length;
    index = (index + 1) % frames.length;
  };
  return new Promise((resolve) => {
    stream.write('\x1b[?25l');
    draw();
    const timer = setInterval(draw, FRAME_MS);
    process.once('SIGINT', () => {
      clearInterval(timer);
      stream.write('\x1b[?25h');
      resolve();
    });
  });
}
