// The refusal view of the Sign screen: why a request is not signed, in the signer's own words,
// with a way forward where one exists. A request that names a tree this computer has not built
// can look ahead: build up to three newer trees of the account from the seed to find it.

import { h, icon } from '../dom.js';
import { btn, em } from '../kit.js';
import { findAccount, sameHex } from '../rules.js';
import { accounts, addressOf, prepareRotation } from '../state.js';
import { checksumAddress } from '../vendor/tavu-sdk.js';
import { buildStep } from './build-step.js';
import { flow } from './sign-flow.js';

/** How many newer trees the look-ahead builds before it gives up. */
export const LOOK_AHEAD_TREES = 3;

/** Refusal titles by code; any other code reads "Cannot sign this". */
export const REFUSAL_TITLES = Object.freeze({
  STALE_NONCE: 'Older than what this computer already signed',
  ROOT_MISMATCH: 'This account moved to a new tree',
  UNKNOWN_ACCOUNT: 'Not an account on this computer',
  EXPIRED: 'This request has expired',
  KEYS_RESERVED: 'Time to rotate',
  TREE_EXHAUSTED: 'Every key in this tree is used',
  BAD_REQUEST: 'This request cannot be read',
  NO_ACTION: 'Nothing to sign yet',
  CHAIN_USED_UP: 'Used up on the chain',
  IN_FLIGHT: 'Not on the chain yet',
  ALREADY_SIGNED: 'Signed already',
  OTHER_COPY: 'Another copy signed meanwhile',
  NO_WITNESS: 'Cannot check for older copies',
  GAS_ABOVE_BLOCK: 'More gas than a transaction carries',
});
const OTHER_TITLE = 'Cannot sign this';
const NOT_FOUND =
  'None of the next three trees of this seed has that root. The request may belong to another seed.';

/**
 * The refusal's sentence with the next step where the user has one to take: a request older than
 * what was signed here is replaced by a new one from the chain, for the request's own account.
 */
export function refusalMessage(refusal, request) {
  if (refusal.code === 'STALE_NONCE' && request) {
    const account = checksumAddress(request.account);
    return `${refusal.message} Make a new request on the online computer (tavu nonce ${account}).`;
  }
  return refusal.message;
}

/** Builds the account's next trees until one has the request's root; fails after three. */
async function lookAhead(request, accountIndex, progress) {
  for (let i = 0; i < LOOK_AHEAD_TREES; i += 1) {
    progress(0);
    const built = await prepareRotation(accountIndex, progress);
    if (sameHex(built.root, request.root)) return built.engine;
  }
  throw new Error(NOT_FOUND);
}

/** The refusal on display, with its actions. */
export function refusalView(s) {
  const refusal = flow.refusal;
  const request = flow.request;
  const actions = h(
    'div',
    { class: 'row refusal-actions' },
    btn({
      label: 'Try another request',
      variant: 'primary',
      id: 'refusal-again',
      onClick: () => s.reset(),
    }),
    refusal.offer === 'rotate'
      ? btn({
          label: 'Rotate keys',
          icon: 'refresh',
          variant: 'ghost',
          onClick: () => s.ctx.go('accounts'),
        })
      : null,
    refusal.code === 'ROOT_MISMATCH' && request
      ? btn({
          label: 'Look in newer trees',
          icon: 'key',
          variant: 'ghost',
          id: 'look-ahead',
          onClick: () => {
            const found = findAccount(accounts(), request, addressOf);
            if (!found) return;
            actions.replaceWith(
              buildStep({
                title: ['Looking in ', em('newer'), ' trees.'],
                lede: 'Building up to three more trees from your seed to find the one this request names.',
                level: 'h2',
                run: (progress) => lookAhead(request, found.account.index, progress),
                doneLabel: 'Check the request again',
                onDone: () => s.accept(request),
                onBack: () => s.draw(),
              }),
            );
          },
        })
      : null,
  );
  return h(
    'section',
    { class: 'refusal', role: 'alert' },
    h('div', { class: 'refusal-icon' }, icon('warn', 22)),
    h(
      'div',
      { class: 'refusal-body' },
      h('h2', { class: 'refusal-title', text: REFUSAL_TITLES[refusal.code] ?? OTHER_TITLE }),
      h('p', {
        class: 'refusal-message selectable',
        id: 'refusal-msg',
        text: refusalMessage(refusal, request),
      }),
      h('p', { class: 'fine', text: 'Nothing was signed and no key was used.' }),
      actions,
    ),
  );
}
