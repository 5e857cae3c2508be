// The error a promise rejects with, for tests that check the message of a refusal.

import assert from 'node:assert/strict';

/** The error `promise` rejects with; the test fails when it resolves. */
export async function rejection(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  assert.fail('it resolved');
}
