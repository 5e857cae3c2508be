// vault_witness: the rollback witness of one seed, in the user's state folder (see
// files/witness_store.hpp for what it is and the promise the store keeps).
//
// Request headers:
//   x-witness-id      32 lower-case hexadecimal digits, derived by the page from the seed
//   x-witness-op      "load" or "swap"
//   x-witness-expect  swap only: the lower-case hexadecimal Keccak-256 of the octets last loaded,
//                     or "none" when that load found no record or an unreadable one
//
// load (any body, or none): answers the record's octets as a raw body (empty unless present) with
// the header "x-witness-state": "present", "missing" or "unreadable", and for an unreadable one
// "x-witness-reason", a short reason in lower case. It fails only for a bad id, an unknown state
// folder ("unknown path") or one that cannot be opened ("could not read the witness: ...").
//
// swap (raw body: the new record, 1 to 64 KiB): replaces the record if it is still the one
// expected, and answers null. Fails with "expected a binary body", "could not use the witness:
// bad id", "unknown path" or "could not save the witness: " and the reason, among them "the
// witness changed since it was read", after which the page loads, merges and swaps again.
//
// Any other op: "could not use the witness: bad op".
//
// The command runs on the window's thread like the vault commands, but needs no turn at their
// desk: the store locks the witness folder itself, against this copy and every other.
#pragma once

#include "commands/dispatcher.hpp"

namespace quorvel {

inline constexpr const char* kWitnessStateHeader = "x-witness-state";
inline constexpr const char* kWitnessReasonHeader = "x-witness-reason";

Command vault_witness_command();

}  // namespace quorvel
