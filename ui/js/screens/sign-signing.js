// Step 2 of the Sign screen: the signing job and its 67 chains. One confirmation starts one job,
// kept in the flow so that a drawing of this view while it runs waits on that job and never signs
// again. The bars are revealed only once the signature exists and has verified: they show its
// digits, they do not drive the work.

import { h, icon, prefersReducedMotion, sleep } from '../dom.js';
import { btn, notice } from '../kit.js';
import { LEN as CHAINS } from '../vendor/tavu-sdk.js';
import { Refusal } from '../rules.js';
import { showAgain, signNow } from '../signing.js';
import { session } from '../state.js';
import { messageOf } from '../message.js';
import { flow, sameAction } from './sign-flow.js';

const BAR_MS = 13;
const HANDOUT_AFTER_MS = 650;
// Chain digits run from 0 to 15; a bar is (digit + 1) / 16 of its full height.
const DIGIT_STEPS = 16;

/**
 * The job of the flow's confirmation: started on the first call, the same one afterwards. It signs
 * the flow's request, or makes the signature of a signing shown again (`flow.again`).
 */
function theJob() {
  if (flow.job) return flow.job;
  const digits = new Array(CHAINS).fill(0);
  const onChain = (i, digit) => {
    digits[i] = digit;
  };
  if (flow.again) {
    const { accountIndex, generation } = flow.again;
    flow.job = { promise: showAgain(accountIndex, generation, onChain), digits };
    return flow.job;
  }
  const action = flow.action;
  const waiting = session.pendingAction;
  const options = { replaceLost: flow.replaceLost };
  const promise = signNow(flow.request, action, onChain, options).then((result) => {
    // A waiting action that was just signed waits no more, even when the user left meanwhile.
    if (
      waiting &&
      session.pendingAction === waiting &&
      sameAction(waiting.action, result.signed.request.action)
    ) {
      session.pendingAction = null;
    }
    return result;
  });
  flow.job = { promise, digits };
  return flow.job;
}

/** Step 2: the chains, the status line and, once verified, the way to the hand-out. */
export function signingView(s) {
  const status = h('p', {
    class: 'sign-status mono',
    'aria-live': 'polite',
    text: flow.again
      ? 'Checking that no other copy took the key, then signing again...'
      : 'Burning the key, then signing...',
  });
  const bars = Array.from({ length: CHAINS }, () => h('span', { class: 'chain' }));
  const chains = h(
    'div',
    {
      class: 'chains',
      role: 'progressbar',
      'aria-valuemin': '0',
      'aria-valuemax': String(CHAINS),
      'aria-valuenow': '0',
      'aria-label': 'Chains signed',
    },
    bars,
  );
  const verify = h(
    'p',
    { class: 'verify-line' },
    h('span', { text: 'Verify against the tree root' }),
  );
  const failure = h('div', { class: 'sign-failure' });
  const job = theJob();

  const reveal = async (digits) => {
    const quick = prefersReducedMotion();
    for (let i = 0; i < CHAINS; i += 1) {
      if (!s.current()) return false;
      bars[i].style.height = `${((digits[i] + 1) / DIGIT_STEPS) * 100}%`;
      bars[i].classList.add('lit');
      chains.setAttribute('aria-valuenow', String(i + 1));
      status.textContent = `Chain ${i + 1} of ${CHAINS} walked to step ${digits[i]}`;
      if (!quick) await sleep(BAR_MS);
    }
    status.textContent = 'All 67 chains signed.';
    verify.classList.add('ok');
    verify.replaceChildren(
      icon('check', 16),
      h('span', {
        text: 'Signature verified offline: it reaches the tree root of this account.',
      }),
    );
    return true;
  };

  job.promise.then(
    async (result) => {
      if (!s.current()) return;
      if (!(await reveal(job.digits))) return;
      flow.result = result;
      if (!prefersReducedMotion()) await sleep(HANDOUT_AFTER_MS);
      if (!s.current()) return;
      flow.step = 3;
      s.draw();
    },
    (e) => {
      if (flow.job !== job) return;
      if (!s.current()) return;
      if (e instanceof Refusal) {
        // The rules changed since the review; nothing was written.
        flow.job = null;
        s.refuse(e);
        return;
      }
      status.textContent = 'Signing stopped.';
      failure.replaceChildren(
        notice('danger', h('strong', { text: 'No signature was released. ' }), messageOf(e)),
        btn({
          label: 'Back',
          variant: 'ghost',
          onClick: () => {
            flow.job = null;
            flow.again = null;
            flow.step = flow.request ? 1 : 0;
            s.draw();
          },
        }),
      );
    },
  );

  return h(
    'section',
    { class: 'panel signing', 'aria-label': 'Signing' },
    h('p', { class: 'panel-title', text: '67 chains, one digit each' }),
    status,
    chains,
    verify,
    failure,
  );
}
