// Step 0 of the Sign screen: how to get the request on the online computer, and the panel that
// brings it in by camera, pasted text or file. Every tab feeds the same intake and shows the same
// progress line with its strip of frames.

import { h, icon, toast } from '../dom.js';
import { btn, notice, segmented, textarea } from '../kit.js';
import { describeAction } from '../vendor/tavu-sdk.js';
import { session } from '../state.js';
import { missingFramesText } from '../intake.js';
import { flow } from './sign-flow.js';
import { unshownNotices } from './sign-again.js';

/** Largest file read as a request, in bytes. */
export const MAX_REQUEST_FILE = 2_000_000;
// Cells drawn while the transfer has not told its frame count yet.
const OPEN_CELLS = 12;

const TABS = [
  { id: 'scan', label: 'Scan', icon: 'camera' },
  { id: 'paste', label: 'Paste', icon: 'paste' },
  { id: 'file', label: 'Open file', icon: 'file' },
];

/** The progress line and frame strip of the intake; `update()` redraws them from the flow. */
function progressLine({ shown = true } = {}) {
  const text = h('p', { class: 'frames-text mono', role: 'status' });
  const strip = h('div', { class: 'frame-strip', 'aria-hidden': 'true' });
  const el = h('div', { class: 'frames' }, text, strip);
  el.update = () => {
    const { have, total } = flow.intake.progress;
    text.textContent = total > 0 ? `${have} of ${total} frames` : 'No frames yet';
    const cells = total > 0 ? total : OPEN_CELLS;
    strip.replaceChildren(
      ...Array.from({ length: cells }, (_, i) =>
        h('span', { class: flow.intake.have.has(i) && total > 0 ? 'cell lit' : 'cell' }),
      ),
    );
    strip.hidden = false;
  };
  if (shown) el.update();
  else strip.hidden = true;
  return el;
}

function scanTab(s) {
  const video = h('video', { muted: true, playsinline: true, 'aria-label': 'Camera view' });
  const veil = h(
    'div',
    { class: 'camera-veil' },
    icon('camera', 28),
    h('p', { text: 'Point the camera at the animated QR on the online computer.' }),
  );
  const corners = ['tl', 'tr', 'bl', 'br'].map((c) =>
    h('span', { class: `corner corner-${c}`, 'aria-hidden': 'true' }),
  );
  const progress = progressLine();
  const error = h('p', { class: 'cam-error', role: 'alert', hidden: true });
  const start = btn({ label: 'Start camera', icon: 'camera', variant: 'primary', id: 'cam-start' });
  const stop = btn({ label: 'Stop camera', variant: 'ghost', id: 'cam-stop' });
  stop.hidden = true;

  const idle = () => {
    veil.hidden = false;
    start.hidden = false;
    start.disabled = false;
    stop.hidden = true;
  };
  start.addEventListener('click', async () => {
    start.disabled = true;
    error.hidden = true;
    try {
      const running = await s.startScan(
        video,
        (text) => {
          s.feed((intake) => intake.feedFrame(text));
          progress.update();
        },
        (e) => toast(e?.message ?? String(e), 'danger', 5000),
      );
      if (!running || !s.current()) return;
      veil.hidden = true;
      start.hidden = true;
      stop.hidden = false;
    } catch (e) {
      if (!s.current()) return;
      error.textContent = e.message;
      error.hidden = false;
      start.disabled = false;
    }
  });
  stop.addEventListener('click', () => {
    s.stopCamera();
    idle();
  });

  return h(
    'div',
    { class: 'tab-body scan-tab' },
    h('div', { class: 'camera-frame' }, video, veil, corners),
    progress,
    error,
    h('div', { class: 'row' }, start, stop),
  );
}

function pasteTab(s) {
  const box = textarea({
    rows: 7,
    placeholder: 'TAVU1|...  (one frame per line)  or the request as JSON',
  });
  box.id = 'paste-box';
  box.setAttribute('aria-label', 'Request text');
  const progress = progressLine();
  // What the last reading left to do: the frames still missing, or why it was refused. It stays
  // until the next reading, beside the text, which is kept so that it can be mended.
  const said = h('p', { class: 'paste-msg', id: 'paste-msg', role: 'status', hidden: true });
  const say = (text, bad) => {
    said.textContent = text;
    said.classList.toggle('is-bad', bad);
    said.hidden = text === '';
    if (text) said.scrollIntoView({ block: 'nearest' });
  };
  // A refusal is said here, beside the text, and the frame count is hidden: nothing was kept of
  // the text, and the sentence says what to mend.
  const read = () => {
    let refused = '';
    const took = s.feed(
      (intake) => intake.feedText(box.value),
      (message) => {
        refused = message;
      },
    );
    if (!s.current()) return;
    progress.update();
    progress.hidden = !took;
    if (!took) say(refused, true);
    else say(missingFramesText(flow.intake.have, flow.intake.progress.total), false);
  };
  box.setAttribute('aria-describedby', 'paste-msg');
  return h(
    'div',
    { class: 'tab-body paste-tab' },
    box,
    progress,
    said,
    h(
      'div',
      { class: 'row' },
      btn({
        label: 'Read request',
        icon: 'arrow',
        variant: 'primary',
        id: 'paste-go',
        onClick: read,
      }),
      btn({
        label: 'Clear',
        variant: 'quiet',
        onClick: () => {
          box.value = '';
          flow.intake.reset();
          progress.update();
          progress.hidden = false;
          say('', false);
        },
      }),
    ),
  );
}

function fileTab(s) {
  const progress = progressLine({ shown: false });
  const read = async (file) => {
    if (!file) return;
    if (file.size > MAX_REQUEST_FILE) {
      toast('This file is too big to be a request.', 'danger', 5000);
      return;
    }
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (!s.current()) return;
    s.feed((intake) => intake.feedBytes(bytes));
    if (s.current()) progress.update();
  };
  const pick = h('input', {
    type: 'file',
    id: 'file-pick',
    class: 'visually-hidden',
    'aria-label': 'Choose a request file',
    accept: '.json,.txt,.tavu,.bin,application/json,text/plain',
  });
  pick.addEventListener('change', () => {
    const file = pick.files?.[0];
    pick.value = '';
    read(file);
  });
  const area = h(
    'label',
    { class: 'drop-area', for: 'file-pick' },
    pick,
    icon('file', 28),
    h('strong', { text: 'Choose a request file' }),
    h('span', { class: 'fine', text: 'A .json or text file saved by the online computer.' }),
  );
  area.addEventListener('dragover', (e) => {
    e.preventDefault();
    area.classList.add('over');
  });
  area.addEventListener('dragleave', () => area.classList.remove('over'));
  area.addEventListener('drop', (e) => {
    e.preventDefault();
    area.classList.remove('over');
    read(e.dataTransfer?.files?.[0]);
  });
  return h('div', { class: 'tab-body file-tab' }, area, progress);
}

const TAB_VIEWS = { scan: scanTab, paste: pasteTab, file: fileTab };

/** Step 0: the instructions and the panel that brings the request. */
export function requestView(s) {
  const body = h('div', { class: 'tab-host' });
  const showTab = () => body.replaceChildren((TAB_VIEWS[flow.tab] ?? scanTab)(s));
  const waiting = session.pendingAction;
  const left = h(
    'div',
    { class: 'sign-steps' },
    h('h2', { class: 'panel-title', text: 'On the online computer' }),
    h(
      'ol',
      { class: 'howto' },
      h('li', {}, 'Run ', h('code', { class: 'mono', text: 'tavu nonce <account>' }), '.'),
      h('li', { text: "It shows an animated QR with the account's next nonce and key." }),
      h('li', { text: 'Scan it here, or paste its text, or open the file it saved.' }),
    ),
    unshownNotices(s),
    waiting
      ? notice(
          'info',
          h('strong', { text: 'An action is ready to sign: ' }),
          describeAction(waiting.action).title,
          '. Bring a request and it will be attached. ',
          btn({
            label: 'Drop it',
            variant: 'quiet',
            size: 'sm',
            id: 'drop-waiting',
            onClick: () => s.dropWaiting(),
          }),
        )
      : null,
    h('p', {
      class: 'fine',
      text: 'The request holds no secret. It only says what the chain expects next.',
    }),
  );
  const tabs = segmented({
    items: TABS,
    value: flow.tab,
    label: 'How to bring the request',
    onChange: (id) => {
      flow.tab = id;
      s.stopCamera();
      showTab();
    },
  });
  showTab();
  return h(
    'div',
    { class: 'sign-request' },
    left,
    h(
      'section',
      { class: 'panel bring-panel', 'aria-label': 'Bring the request' },
      h('h2', { class: 'panel-title', text: 'Bring the request' }),
      tabs,
      body,
    ),
  );
}
