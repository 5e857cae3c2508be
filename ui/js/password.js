// Password strength: the hint behind the meter on the create screen. It never blocks anything; only
// the minimum length of the vault does. The score counts length and variety and caps passwords that
// a guesser tries first.

const WEAK_STARTS = ['password', '1234567890', 'qwertyuiop'];

/** A score from 0 to 4 for a password. */
export function passwordStrength(password) {
  if (typeof password !== 'string' || password.length === 0) return 0;
  let score = 0;
  if (password.length >= 10) score += 1;
  if (password.length >= 14) score += 1;
  if (/[a-z]/.test(password) && /[A-Z]/.test(password)) score += 1;
  if (/[0-9]/.test(password) && /[^A-Za-z0-9]/.test(password)) score += 1;

  const chars = [...password];
  const repeated = chars.length >= 2 && chars.every((c) => c === chars[0]);
  const lower = password.toLowerCase();
  if (repeated || WEAK_STARTS.some((w) => lower.startsWith(w))) score = Math.min(score, 1);
  return Math.min(score, 4);
}
