// QR player: a sequence of texts shown as an animated loop of QR codes for the online computer's
// camera, with pause, step and speed. Every code is rendered before the loop starts, so stepping
// costs nothing; the one interval timer ends when the player leaves the document.

import { h, icon } from '../dom.js';
import { iconBtn } from '../kit.js';
import { qrImage } from '../qr-static.js';

const MIN_FPS = 1;
const MAX_FPS = 8;

/**
 * The player of `frames` (texts) at `fps` frames a second, with an optional caption. The element
 * offers `stop()` (ends the timer for good) and `state()` ({ index, playing, total }).
 */
export function qrPlayer(frames, fps = 3, caption) {
  const total = frames.length;
  if (total === 0) throw new Error('the player needs at least one frame');
  let index = 0;
  let playing = true;
  let rate = Math.min(MAX_FPS, Math.max(MIN_FPS, Math.round(fps)));
  let timer = 0;
  let stopped = false;
  // Set once the player was in the document; its removal afterwards ends the timer.
  let seen = false;

  const images = frames.map((text, i) => {
    const img = qrImage(text);
    img.hidden = i !== 0;
    return img;
  });
  const stage = h(
    'div',
    { class: 'qr-stage', role: 'img', 'aria-label': 'Animated QR code with the signed bundle' },
    images,
  );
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
    images[index].hidden = true;
    dots[index].classList.remove('on');
    index = ((next % total) + total) % total;
    images[index].hidden = false;
    dots[index].classList.add('on');
    counter.textContent = `${index + 1} / ${total}`;
  };

  const restart = () => {
    clearInterval(timer);
    timer = 0;
    if (!playing || stopped || total < 2) return;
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

  el.stop = stop;
  el.state = () => ({ index, playing, total });
  speedText.textContent = `${rate} fps`;
  show(0);
  setPlaying(true);
  return el;
}
