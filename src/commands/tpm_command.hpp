// tpm_counter: the seed's monotonic counter in the computer's TPM 2.0 (see tpm/nv_counter.hpp
// for the counter, its index and attributes, and what each state means). The TPM is the one that
// $QUORVEL_TPM names as a TCTI string, else the kernel's resource manager "device:/dev/tpmrm0";
// looked up afresh on every call.
//
// Request headers:
//   x-tpm-op     "read" or "increment"
//   x-tpm-index  the NV index as 8 lower-case hexadecimal digits, in 01000000..013fffff
// Raw body: exactly 32 octets, the counter's auth value, which the page derives from the seed.
//
// Answers a JSON object, whatever the TPM does:
//   {"state":"ok","value":"<decimal>"}   read: the value; increment: the value after it
//   {"state":"undefined"}                read only: no counter at the index yet
//   {"state":"absent"|"no-access"|"foreign"|"full"|"error","reason":"..."}
// Fails only for a bad request: "could not use the TPM counter: bad index", "... bad op" or
// "... bad authorisation" (anything but 32 raw octets).
//
// The TPM's calls block, for as long as the device or another program holding it takes, so they
// run on the runtime's pool for blocking work, never on the window's thread. The call keeps its
// own copy of the auth value, wiped when the work is done.
#pragma once

#include "commands/dispatcher.hpp"

namespace quorvel {

Command tpm_counter_command(Runtime& runtime);

}  // namespace quorvel
