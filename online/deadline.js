// The deadline `tavu nonce` gives a request. Any deadline in the window is as safe as another (the
// checksum protects every digest that is signed), but the account's check of a signature costs
// one chain step of gas (two hashes, about 113 gas) for every step from each digit of the digest
// to the end of its chain, and those steps change with the deadline: the offline signer walks the
// rest of each chain instead, which costs nothing on the chain. So the deadline is the one whose
// digest, signed with the chain's next key, needs the fewest steps on the chain.

import { actionDigest, verifySteps } from '../sdk/src/index.js';

/** Without --deadline, the deadline lies between these many minutes from now. */
export const WINDOW_MINUTES = Object.freeze([30, 90]);

/**
 * The deadline between `earliest` and `latest` (seconds, both included) whose digest of `request`
 * signed with key `request.nextLeaf` needs the fewest verifier steps, the earliest of equals:
 * { deadline, steps, candidates }.
 */
export function cheapestDeadline(request, earliest, latest) {
  let best = null;
  for (let deadline = earliest; deadline <= latest; deadline++) {
    const steps = verifySteps(actionDigest({ ...request, deadline }, request.nextLeaf));
    if (best === null || steps < best.steps) best = { deadline, steps };
  }
  return { ...best, candidates: latest - earliest + 1 };
}
