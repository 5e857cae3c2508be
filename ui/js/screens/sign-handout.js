// Step 3 of the Sign screen: the signed result leaves as an animated QR sequence or as a file
// saved through the "Save as" dialog, beside what was signed and which key it retired.

import { h, icon, toast } from '../dom.js';
import { btn, kv } from '../kit.js';
import { checksumAddress } from '../vendor/tavu-sdk.js';
import { markHandedOut, signedFileBytes, signedFileName, signedFrames } from '../signing.js';
import { qrPlayer } from '../controls/qr-player.js';
import { saveButton } from '../controls/save-button.js';
import { messageOf } from '../message.js';
import { askBeforeClosing } from '../close-question.js';
import { flow } from './sign-flow.js';

const FPS = 3;

// While a signature is on the hand-out and not saved, closing the window asks first.
const UNSAVED =
  'The signature is not saved yet. It is not lost if you close: bring a new request for this account to the Sign screen, and it is offered to be shown again first.';

/** Closing the window no longer asks: the hand-out is left, or its signature saved. */
export function closeWithoutAsking() {
  askBeforeClosing('');
}

/** Step 3: the QR player and the file, with "Done" and "Sign another". */
export function handoutView(s) {
  const { signed, described, digest, plan } = flow.result;
  // Drawn, it is handed out: the next visit to Sign does not offer it again.
  markHandedOut(flow.result).catch((e) => toast(messageOf(e), 'danger', 6000));
  const frames = signedFrames(signed);
  const player = qrPlayer(
    frames,
    FPS,
    `${frames.length} frames carry the signed action. Hold the other camera steady until every frame is read.`,
  );
  const { button: save, path: savedPath } = saveButton({
    label: 'Save signed file',
    id: 'save-signed',
    pathId: 'saved-path',
    file: () => ({ name: signedFileName(signed), bytes: signedFileBytes(signed) }),
    savedText: 'Signed file saved',
    onSaved: closeWithoutAsking,
  });
  askBeforeClosing(UNSAVED);
  const leave = (then) => () => {
    player.stop();
    s.reset();
    then?.();
  };

  return h(
    'div',
    { class: 'sign-handout' },
    h(
      'section',
      { class: 'panel handout-qr', 'aria-labelledby': 'handout-qr-title' },
      h('h2', { class: 'panel-title', id: 'handout-qr-title', text: 'Signature as animated QR' }),
      player,
    ),
    h(
      'section',
      { class: 'handout-info' },
      h(
        'div',
        { class: 'chips' },
        h('span', { class: 'chip chip-ok' }, icon('check', 14), 'Verified offline'),
        h('span', { class: 'chip', text: `Key #${signed.leaf} retired` }),
      ),
      h('h2', { class: 'decoded-title', text: described.title }),
      kv([
        ['Account', checksumAddress(signed.request.account)],
        ['Nonce', String(signed.request.nonce)],
        ['One-time key', `#${signed.leaf} of 1,024, tree ${plan.generation}`],
        ['Signed digest', digest],
      ]),
      h(
        'div',
        { class: 'row' },
        save,
        btn({
          label: 'Done',
          variant: 'ghost',
          id: 'sign-done',
          onClick: leave(() => s.ctx.go('accounts')),
        }),
        btn({ label: 'Sign another', variant: 'quiet', onClick: leave() }),
      ),
      savedPath,
      h('p', {
        class: 'fine',
        text: 'On the online computer, scan this QR or open the saved file with the relay command. If it never reaches the chain, bring a new request: this signature is offered again first, and the next key is used only once you say this one is lost.',
      }),
    ),
  );
}
