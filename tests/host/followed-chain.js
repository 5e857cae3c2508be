// The chain as the online computer reports it to the signer in the real-program tests, followed
// across restarts, copies and restores: per account its nonce and next key, requests made from
// that report, and every signature released, each checked by a second reading of digests and
// signatures (tests/signed-oracle.js). A key released again must be the very same octets.

import assert from 'node:assert/strict';
import { checkSigned } from '../signed-oracle.js';
import { stripText } from './review-steps.js';

export class FollowedChain {
  /** `trees`: per account index, its first tree's { root, pubSeed }. */
  constructor(trees = []) {
    this.trees = trees;
    this.chain = new Map();
    this.released = new Map(); // "account/leaf" -> { digest, file }
    this.serial = 0;
  }

  /** What the chain reports for an account: { nonce, next }. */
  of(account) {
    if (!this.chain.has(account)) this.chain.set(account, { nonce: 0, next: 0 });
    return this.chain.get(account);
  }

  /** A request for the account with the chain's report, for an action of its own. */
  request(account) {
    this.serial += 1;
    const c = this.of(account);
    return {
      v: 1,
      chainId: 4663,
      account: '0x' + String(account + 1).padStart(40, '0'),
      root: this.trees[account].root,
      nonce: c.nonce,
      nextLeaf: c.next,
      deadline: Math.floor(Date.now() / 1000) + 3600,
      action: {
        kind: 'execute',
        target: '0x' + '7e'.repeat(20),
        value: BigInt(this.serial) * 10n ** 15n,
        data: '0x',
        gasLimit: 100_000n,
      },
    };
  }

  /**
   * Keeps a hand-out of the account's tree (with its file's `text`): its signature must reach the
   * root for its digest, and a key released before must be the very same octets. Returns it
   * without the text.
   */
  record(account, out) {
    assert.ok(out.text, `a hand-out, not ${JSON.stringify(out)}`);
    const found = checkSigned(JSON.parse(out.text), this.trees[account].pubSeed);
    assert.deepEqual(
      { digestMatches: found.digestMatches, reachesRoot: found.reachesRoot },
      { digestMatches: true, reachesRoot: true },
    );
    const kept = stripText(out);
    const key = `${account}/${kept.leaf}`;
    const before = this.released.get(key);
    if (before) assert.deepEqual(kept, { leaf: kept.leaf, ...before }, `key #${kept.leaf} again`);
    this.released.set(key, { digest: kept.digest, file: kept.file });
    return kept;
  }

  /** The chain takes the account's signature of `leaf`: its next key and nonce move on. */
  deliver(account, leaf) {
    const c = this.of(account);
    c.next = Math.max(c.next, leaf + 1);
    c.nonce += 1;
  }

  /** True when no key was released with two digests. */
  noKeyTwice() {
    return this.released.size === new Set([...this.released.values()].map((r) => r.digest)).size;
  }
}
