// The rollback witness store: one small record per seed, kept outside the data folder.
//
// An older copy of the vault (a restored backup, a data folder put back from a snapshot, a copy of
// the folder run under another data folder) would hand out keys it has already released. The page
// therefore also writes, for each seed, a record of the highest key released in each tree and a
// save counter, authenticated with a key derived from the seed, into the witness folder of the
// user's state folder ($XDG_STATE_HOME/app.quorvel.signer, else ~/.local/state/app.quorvel.signer).
// A vault behind its witness is an older copy. The folder lies outside every data folder on
// purpose: putting a data folder back does not put its witness back. A whole disk put back brings
// both, and nothing short of hardware can tell.
//
// The host stores opaque octets, as it does for the vault: it cannot check the record and does not
// try. What it promises: a reader finds "witness-<id>" holding a whole record, the old one or the
// new one; and a swap replaces exactly the record its caller read, never one that another running
// copy of the program wrote in between.
//
// Files, all in the witness folder (0700; the files 0600):
//
//   witness-<id>        the record of one seed; <id> is 32 lower-case hexadecimal digits that the
//                       page derives from the seed, and the only outside text that ever becomes
//                       part of a path, through is_witness_id alone
//   witness-<id>.tmp    the record of a swap in progress; exists only during a swap or after a
//                       swap that was killed; never read
//
// Calling sequence. Every running copy of the program uses the same records whatever its data
// folder, so the page treats a record as a compare-and-swap register:
//
//   witness_load(folder, id)                    -> the octets, present / missing / unreadable
//   witness_swap(folder, id, octets, expected)  -> replaces the record if it is still the one
//                                                  `expected` names; throws otherwise
//
// `expected` is the lower-case hexadecimal Keccak-256 of the octets the caller loaded, or "none"
// when its load found the record missing or unreadable. When the record changed since, the swap
// fails with "could not save the witness: the witness changed since it was read" and writes
// nothing; the page then loads again, merges (the higher key of each tree) and swaps again.
//
// A swap, step by step, and what a crash at each step leaves:
//
//   1. check the id, the expectation and the octets            nothing written
//      (1 to 64 KiB)
//   2. create the folder (0700) with its parents, flushing     old record untouched
//      each parent of a folder it created
//   3. lock the folder (flock, exclusive); every copy of the   old record untouched
//      program, whatever its data folder, takes this lock
//   4. read witness-<id> as a load does and compare it with    old record untouched
//      the expectation
//   5. create witness-<id>.tmp afresh, write it whole, fsync   old record untouched; .tmp ignored
//   6. rename it onto witness-<id>                             atomic: old or new, nothing between
//   7. fsync the folder, so the rename survives a power cut    new record in place
//   8. unlock (the lock goes with the folder's descriptor,     new record in place
//      and with the process however it ends)
//
// A failure in steps 2 to 7 throws "could not save the witness: " with the reason, and the
// temporary file is removed (temp_file.hpp); a temporary name held by something other than a
// regular file ends the swap in step 5 ("... is in the way (a folder); move it aside"). A failure
// in step 7 throws although the new record is in place, as a vault save does: the page treats it
// as a failed save and releases nothing. A folder at the record's name makes the rename fail
// ("Is a directory"); a symbolic link there is replaced itself, never followed, and what it
// points at is left untouched.
//
// A load takes no lock: the rename makes every record whole. It never fails for a bad record, only
// for a folder it cannot use. A record that cannot be used comes back as unreadable with a short
// reason in lower case: something other than a regular file at the name (a folder, a symbolic
// link: the name is opened without following links), a file larger than 64 KiB (of which at most
// one octet past the limit is read), or a read that failed (the system's reason). A missing folder
// is a missing record; nothing is created by a load.
//
// Why not keep the record in the data folder, beside the vault? Then the snapshot that brings an
// older vault back would bring its matching witness with it. Why a lock on the folder rather than
// a lock file? Nothing needs to be created for it, and the kernel drops it when a process ends in
// any way, so nothing stale is ever left.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::files {

inline constexpr std::size_t kWitnessMaxSize = 64 * 1024;
inline constexpr std::string_view kWitnessNone = "none";
// How long a swap waits for another copy's swap to end (each takes a few flushes) before it
// gives up rather than hold the window's thread for good.
inline constexpr std::chrono::milliseconds kWitnessLockWait{10000};

// True for exactly 32 lower-case hexadecimal digits.
bool is_witness_id(std::string_view id);

enum class WitnessState { kPresent, kMissing, kUnreadable };

// "present", "missing" or "unreadable".
const char* witness_state_name(WitnessState state);

struct LoadedWitness {
  WitnessState state = WitnessState::kMissing;
  std::vector<std::uint8_t> bytes;  // the record when present (possibly empty), else empty
  std::string reason;               // why it is unreadable, in lower case; else empty
};

// The record of `id`, as described above. Throws FileError "could not use the witness: bad id"
// for an id is_witness_id refuses, and "could not read the witness: <reason>" when the folder
// exists but cannot be opened (no rights, a file in its place).
LoadedWitness witness_load(const std::filesystem::path& folder, std::string_view id);

// The expectation that names a load's result: the lower-case hexadecimal Keccak-256 of the octets
// when present, else "none".
std::string witness_expectation(const LoadedWitness& loaded);

// Replaces the record of `id` with `bytes` when it is still the one `expected` names, as
// described above. Throws FileError "could not use the witness: bad id", "could not save the
// witness: " followed by "the witness must be 1 to 65536 octets", "bad expectation" (neither
// "none" nor 64 lower-case hexadecimal digits), "the witness changed since it was read",
// "another program kept the witness folder locked" (after `lock_wait`), or the system's reason.
void witness_swap(const std::filesystem::path& folder, std::string_view id,
                  std::span<const std::uint8_t> bytes, std::string_view expected,
                  std::chrono::milliseconds lock_wait = kWitnessLockWait);

// The paths of every record and temporary file in `folder` (every name that begins with
// "witness-"); none when the folder cannot be read.
std::vector<std::filesystem::path> witness_files(const std::filesystem::path& folder);

}  // namespace quorvel::files
