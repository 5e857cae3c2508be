// Where a rotation stands between its signature and the chain: once the rotate action is signed,
// the account still lives on its old tree until the signed result is relayed and a request names
// the new root. Until then Accounts says so, so that the old generation and its key count do not
// read as if nothing had happened.

import { lastOfKind, RESERVED_LEAF, sameHex } from './rules.js';

/**
 * The rotation signed for `account` that no request under its new tree has followed yet, as
 * { generation, leaf }: the stored tree the newest signed rotation moves to, and the key that
 * signed it. Null when none waits: nothing rotated, the account is on that tree or a later one,
 * or the new tree already has keys on record (a request naming it was read or signed).
 */
export function rotationInFlight(account) {
  const row = lastOfKind(account?.ledger?.history, 'rotate');
  if (!row?.detail) return null;
  const found = Object.entries(account.trees ?? {}).find(([, tree]) =>
    sameHex(tree?.root, row.detail.newRoot),
  );
  if (!found) return null;
  const generation = Number(found[0]);
  if (generation <= account.generation) return null;
  if (account.ledger.gens?.[found[0]]) return null;
  return { generation, leaf: row.leaf };
}

/** The sentence Accounts shows while a signed rotation waits to be relayed and followed. */
export function rotationText({ generation, leaf }) {
  // Signed with the old tree's last key, it is the last chance to leave that tree.
  if (leaf === RESERVED_LEAF) {
    return `Rotation to tree ${generation} signed with key #${leaf}, the last of the old tree: relay it before its deadline, or only the guardians can move this account. Then the next request moves the account to the new tree.`;
  }
  return `Rotation to tree ${generation} signed with key #${leaf}: relay it, then the next request moves this account to it.`;
}
