// QR player: a sequence of texts shown as an animated loop of QR codes for the online computer's
// camera, with pause, step and speed. The first code is drawn at once; the others follow one per
// task, all before the loop starts, so that the first one reaches the screen without waiting for
// the rest and stepping costs nothing once the loop runs. The one interval timer ends when the
// player leaves the document.

import { h, icon } from '../dom.js';
import { iconBtn } from '../kit.js';
import { qrImage } from '../qr-static.js';

const MIN_FPS = 1;
const MAX_FPS = 8;

/**
 * The player of `frames` (texts) at `fps` frames a second, with an optional caption; `label` names
 * what the codes carry. The element offers `stop()` (ends the timer for good) and `state()`
 * ({ index, playing, total, ready }, ready once every code is drawn).
 */
export function qrPlayer(
  frames,
  fps = 3,
  caption,
  label = 'Animated QR code with the signed bundle',
) {
  const total = frames.length;
  if (total === 0) throw new Error('the player needs at least one frame');
  let index = 0;
  let playing = true;
  let rate = Math.min(MAX_FPS, Math.max(MIN_FPS, Math.round(fps)));
  let timer = 0;
  let stopped = false;
  // Set once the player was in the document; its removal afterwards ends the timer.
  let seen = false;

  const stage = h('div', {
    class: 'qr-stage',
    role: 'img',
    'aria-label': label,
  });
  const images = new Array(total).fill(null);
  // The image of frame i, drawn the first time it is needed.
  const imageAt = (i) => {
    if (!images[i]) {
      images[i] = qrImage(frames[i]);
      images[i].hidden = true;
      stage.append(images[i]);
    }
    return images[i];
  };
  const ready = () => images.every(Boolean);
  const counter = h('span', { class: 'qr-count mono' });
  const dots = frames.map(() => h('span', { class: 'qr-dot' }));
  const playIcon = h('span', { class: 'qr-play-icon' });
  const playText = h('span', { class: 'btn-label' });
  const playBtn = h(
    'button',
    { type: 'button', class: 'btn btn-quiet btn-sm qr-play', onClick: () => setPlaying(!playing) },
    playIcon,
    playText,
  );
  const speedText = h('span', { class: 'qr-fps mono' });
  const slider = h('input', {
    type: 'range',
    class: 'qr-speed',
    min: String(MIN_FPS),
    max: String(MAX_FPS),
    step: '1',
    'aria-label': 'Frames per second',
  });
  slider.value = String(rate);

  const show = (next) => {
    imageAt(index).hidden = true;
    dots[index].classList.remove('on');
    index = ((next % total) + total) % total;
    imageAt(index).hidden = false;
    dots[index].classList.add('on');
    counter.textContent = `${index + 1} / ${total}`;
  };

  const restart = () => {
    clearInterval(timer);
    timer = 0;
    if (!playing || stopped || total < 2 || !ready()) return;
    timer = setInterval(() => {
      if (!el.isConnected && seen) stop();
      else show(index + 1);
    }, 1000 / rate);
  };

  function setPlaying(on) {
    playing = on;
    playIcon.replaceChildren(icon(on ? 'pause' : 'play', 16));
    playText.textContent = on ? 'Pause' : 'Play';
    restart();
  }

  const stepBy = (delta) => {
    setPlaying(false);
    show(index + delta);
  };

  slider.addEventListener('input', () => {
    rate = Number(slider.value);
    speedText.textContent = `${rate} fps`;
    restart();
  });

  const el = h(
    'div',
    {
      class: 'qr-player',
      role: 'group',
      tabindex: '0',
      'aria-label': 'QR player. Space pauses, arrows step.',
    },
    stage,
    h(
      'div',
      { class: 'qr-bar' },
      iconBtn({
        icon: 'step',
        label: 'Previous frame',
        class: 'mirror',
        onClick: () => stepBy(-1),
      }),
      playBtn,
      iconBtn({ icon: 'step', label: 'Next frame', onClick: () => stepBy(1) }),
      counter,
      h('span', { class: 'qr-speed-box' }, speedText, slider),
    ),
    h('div', { class: 'qr-dots', 'aria-hidden': 'true' }, dots),
    caption ? h('p', { class: 'qr-caption fine', text: caption }) : null,
  );

  el.addEventListener('keydown', (e) => {
    if (e.target !== el) return;
    if (e.key === ' ') setPlaying(!playing);
    else if (e.key === 'ArrowRight') stepBy(1);
    else if (e.key === 'ArrowLeft') stepBy(-1);
    else return;
    e.preventDefault();
  });

  // The player watches the document for its own removal, so a screen that drops it without
  // calling stop() leaves no timer behind.
  const watcher = new MutationObserver(() => {
    if (el.isConnected) seen = true;
    else if (seen) stop();
  });
  watcher.observe(document, { childList: true, subtree: true });

  function stop() {
    stopped = true;
    clearInterval(timer);
    timer = 0;
    watcher.disconnect();
  }

  // The other codes, one per task so the page keeps drawing; the loop starts with the last.
  const drawRest = () => {
    const next = images.findIndex((img) => !img);
    if (stopped || next < 0) return;
    imageAt(next);
    if (ready()) restart();
    else setTimeout(drawRest, 0);
  };

  el.stop = stop;
  el.state = () => ({ index, playing, total, ready: ready() });
  speedText.textContent = `${rate} fps`;
  show(0);
  setPlaying(true);
  setTimeout(drawRest, 0);
  return el;
}
