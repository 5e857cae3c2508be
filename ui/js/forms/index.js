// The action forms: each composes one Action from what the user types. A form is { el,
// getAction() }: `getAction` reads and checks every field, marks each wrong one with its message,
// and gives the action (addresses in lower case, amounts in base units as BigInt) or null. The
// Sign screen offers every kind when a request comes without an action; Agents and Guardians
// offer theirs and hand the action over through the session.

import { sendForm } from './send.js';
import { batchForm } from './batch.js';
import { grantForm, revokeForm } from './allowance.js';
import { guardiansForm, cancelForm } from './guardians.js';

export { sendForm, GAS_EXECUTE } from './send.js';
export { batchForm, GAS_PER_BATCH_CALL } from './batch.js';
export { grantForm, revokeForm, endOfDay, utcDay } from './allowance.js';
export { guardiansForm, cancelForm } from './guardians.js';
export {
  MESSAGES,
  addressField,
  amountField,
  checkAddress,
  checkAmount,
  tokenSelect,
  tokenUnit,
} from './fields.js';

/** The kinds the compose step offers, in its order: { id, label }. */
export const COMPOSE_KINDS = Object.freeze(
  [
    ['eth', 'Send ETH'],
    ['token', 'Send a token'],
    ['batch', 'Batch'],
    ['grant', 'Agent allowance'],
    ['revoke', 'Stop an agent'],
    ['guardians', 'Guardians'],
    ['cancel', 'Cancel recovery'],
  ].map(([id, label]) => Object.freeze({ id, label })),
);

/**
 * A fresh form for a compose kind id; an id not listed gives the cancel form. `defaults` go to
 * the forms that take them: grant ({ agent, token, payees }), revoke ({ agent, token }) and
 * guardians ({ guardians }).
 */
export function formForKind(id, defaults = {}) {
  switch (id) {
    case 'eth':
    case 'token':
      return sendForm(id);
    case 'batch':
      return batchForm();
    case 'grant':
      return grantForm(defaults);
    case 'revoke':
      return revokeForm(defaults);
    case 'guardians':
      return guardiansForm(defaults);
    default:
      return cancelForm();
  }
}
