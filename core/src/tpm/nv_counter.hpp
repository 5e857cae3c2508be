// The seed's monotonic counter in the computer's TPM 2.0, reached through tpm2-tss (Esys over the
// TCTI loader).
//
// A restored disk brings an older vault and an older witness back together, and nothing on the
// disk can tell. A TPM NV counter can: it only ever moves up, and a copy of the files does not
// copy it. The page increments it before every burn and keeps its value in the vault and the
// witness; a copy whose value is behind the TPM's is an older copy.
//
// The counter, one per seed:
//
//   index        an NV index in the owner range 0x01000000..0x013fffff, chosen by the page from
//                the seed
//   public area  nameAlg SHA-256, 8 octets, type counter, attributes AUTHWRITE | AUTHREAD | NO_DA
//                and nothing else (no owner or platform read or write, no policy): only the holder
//                of the seed can read or advance it; NO_DA so that a wrong guess by any program
//                never counts towards the TPM's dictionary-attack lockout
//   auth value   32 octets that the page derives from the seed; never asked of the user
//
// Calling sequence: use_counter(tcti, op, index, auth) opens the TPM, does one read or one
// increment, and closes it again; nothing is kept between calls, so calls from any number of
// threads or processes are safe. Two increments never answer the same value, even from two copies
// of the program at once: the value answered is one this call's increment made (see run() for
// how), so an increment may advance the counter by more than one. An increment of an index nobody
// defined first defines it under the owner hierarchy with an empty owner authorisation; no owner
// password is ever asked. An index that is there but not exactly ours (other public area, or an
// auth value that does not match) is "foreign" and is never written or deleted.
//
// The TPM starts a new counter at the highest value any counter of that TPM has held, so values
// are not 0-based: only comparisons mean anything.
//
// The auth value reaches the TPM once in the clear, as a parameter of the definition; every later
// use proves it with an HMAC session, so it is not on the wire then. Copies this code makes are
// wiped; the one in the Esys context is overwritten before the context is freed.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quorvel::tpm {

inline constexpr std::uint32_t kFirstIndex = 0x01000000;
inline constexpr std::uint32_t kLastIndex = 0x013fffff;
inline constexpr std::size_t kAuthSize = 32;

// The environment variable naming the TPM as a TCTI string ("swtpm:host=127.0.0.1,port=2321"),
// and the TPM used without it: the kernel's resource manager.
inline constexpr const char* kTctiVariable = "QUORVEL_TPM";
inline constexpr const char* kDefaultTcti = "device:/dev/tpmrm0";

using AuthValue = std::array<std::uint8_t, kAuthSize>;

enum class CounterOp { kRead, kIncrement };

enum class CounterState {
  kOk,         // `value` holds the counter (after the increment, for an increment)
  kUndefined,  // read only: no counter at the index (or one that was never incremented)
  kAbsent,     // no TPM reachable
  kNoAccess,   // a TPM, but this user may not open it or may not define the counter
  kForeign,    // the index holds something that is not this seed's counter
  kFull,       // no NV space left to define the counter
  kError,      // any other answer of the TPM
};

struct CounterAnswer {
  CounterState state = CounterState::kError;
  std::uint64_t value = 0;
  std::string reason;  // short, lower case, empty for kOk and kUndefined; never a secret
};

// "ok", "undefined", "absent", "no-access", "foreign", "full", "error".
const char* counter_state_name(CounterState state);

// True for an index in the owner range.
bool is_counter_index(std::uint32_t index);

// The TCTI string of $QUORVEL_TPM, or kDefaultTcti when it is unset or empty.
std::string tcti_from_environment();

// Reads or increments the counter at `index` (which must pass is_counter_index) of the TPM that
// `tcti` names. Never throws for anything the TPM or its connection does: each outcome is a state.
CounterAnswer use_counter(const std::string& tcti, CounterOp op, std::uint32_t index,
                          const AuthValue& auth);

// Silences tpm2-tss's own log on standard error, whatever $TSS2_LOG says: at its trace level it
// prints every command, and a definition carries the auth value; at its default level it prints
// an error for every foreign or missing TPM, which the answers already say. The host keeps no log.
// Sets an environment variable: call before any other thread starts.
void silence_library_log();

}  // namespace quorvel::tpm
