// The Sign screen's answer to a signature the chain has not seen yet. On the review: a request whose
// next key is not above the last key released in its tree (or whose nonce is the one signed last)
// offers that signature again first, and a new key only once the user has typed that it is lost;
// the very same request again only ever gets its signature back. On the request step: a signature
// that was made (or whose key was burned) and never handed out, offered again.

import { fmtAgo, h } from '../dom.js';
import { btn, field, input, notice } from '../kit.js';
import { lostRefusal, unshownSignings } from '../signing.js';
import { flow } from './sign-flow.js';

/** The word that unlocks a new key over a signature the chain has not seen. */
export const LOST_WORD = 'LOST';

// "(nonce 4, 3 min ago)" of a signing or a history row.
const whenOf = (signing) => `(nonce ${signing.nonce}, ${fmtAgo(signing.at)})`;

/** What happened to the key in flight, in one sentence. */
export function inFlightSentence({ leaf, row, last }) {
  const signing = last ?? row;
  if (!signing) {
    return `Key #${leaf} was used by another copy of this vault and has not reached the chain yet. Its signature is not in this copy.`;
  }
  const kept = last ? '' : ' Its signature is not kept in this vault.';
  return `Key #${leaf} was used for \u201c${signing.title}\u201d ${whenOf(signing)} and has not reached the chain yet.${kept}`;
}

// The show-again order for the tree's last signing: a kept signature goes straight to the
// hand-out, one never made is made again with the same key over the same digest.
const againOf = (accountIndex, generation, last) => ({
  accountIndex,
  generation,
  kept: Boolean(last.sig),
});

function showAgainButton(s, again, { primary = true, id } = {}) {
  return btn({
    label: 'Show it again',
    icon: 'refresh',
    variant: primary ? 'primary' : 'ghost',
    size: primary ? 'lg' : 'md',
    id,
    onClick: () => s.showAgain(again),
  });
}

/**
 * The review's block for a plan that would sign over a signature the chain has not seen:
 * "Show it again" first (when this vault keeps that signing), and a new key only after the
 * user typed the word that it is lost. The very same request is shown again, nothing else.
 */
export function inFlightBlock(s, planned, same) {
  const f = planned.inFlight;
  const again = f.last ? againOf(planned.account.index, f.generation, f.last) : null;
  const rows = [];
  if (same) {
    rows.push(
      notice(
        'info',
        h('strong', { text: 'Signed already. ' }),
        `This request was signed with key #${f.leaf} ${whenOf(f.last)}. This computer cannot see whether it was relayed. If it was, this request is used up: make a new one on the online computer. If not, show it again and relay it. The same request gets the same signature, never a second key.`,
      ),
      showAgainButton(s, again, { id: 'show-again' }),
    );
  } else {
    rows.push(
      notice(
        'warn',
        h('strong', { text: 'Not on the chain yet. ' }),
        inFlightSentence(f),
        again ? ' Show it again to hand out that very signature.' : '',
      ),
      again ? showAgainButton(s, again, { id: 'show-again' }) : null,
      lostOrLimit(s, planned),
    );
  }
  rows.push(
    h(
      'div',
      { class: 'row' },
      btn({
        label: 'Start over',
        variant: 'quiet',
        onClick: () => s.reset({ keepWaiting: true }),
      }),
    ),
  );
  return h('div', { class: 'confirm in-flight', id: 'in-flight' }, rows);
}

// The choice of a new key over the lost one; or, with as many keys out as an older copy passes
// over, why there is none (the hold would refuse it).
function lostOrLimit(s, planned) {
  const stop = lostRefusal(planned, flow.request);
  if (stop) return notice('danger', stop.message);
  return lostChoice(s, planned.inFlight.leaf, planned.leaf);
}

// The danger choice: a new key for this request, once the user typed that the last one is lost.
function lostChoice(s, lostLeaf, nextLeaf) {
  const go = btn({
    label: `It is lost: sign this with key #${nextLeaf}`,
    variant: 'danger',
    id: 'sign-anew',
    disabled: true,
    onClick: () => {
      flow.replaceLost = true;
      s.draw();
    },
  });
  const box = input({
    placeholder: LOST_WORD,
    mono: true,
    onInput: (value) => {
      go.disabled = value.trim().toUpperCase() !== LOST_WORD;
    },
  });
  box.id = 'lost-typed';
  return h(
    'div',
    { class: 'lost-choice' },
    field({
      label: `Type ${LOST_WORD} if the signature of key #${lostLeaf} is lost`,
      hint: 'Only when it can never reach the chain. If it turns up later, the online computer could relay it as well.',
      control: box,
    }),
    go,
  );
}

/** The review's reminder, once the user said the signature in flight is lost. */
export function lostNotice(planned) {
  return notice(
    'warn',
    `You said the signature of key #${planned.inFlight.leaf} is lost. This request is signed with key #${planned.leaf} instead.`,
  );
}

/** Notices for the request step: each signing made and never handed out, with "Show it again". */
export function unshownNotices(s) {
  return unshownSignings().map(({ account, generation, last }) =>
    notice(
      'warn',
      h('strong', {
        text: `Key #${last.leaf} was used for \u201c${last.title}\u201d, but its signature was not handed out.`,
      }),
      ' ',
      showAgainButton(s, againOf(account.index, generation, last), { primary: false }),
    ),
  );
}
