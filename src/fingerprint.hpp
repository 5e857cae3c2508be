// The running executable's fingerprint: the SHA-256 of the very file the kernel started, so that
// a user can compare it with the one published for this source. Read once at start-up.
#pragma once

#include <string>

namespace quorvel {

struct Fingerprint {
  std::string sha256;  // 64 lower-case hex digits; empty when the file could not be read
  std::string error;   // why it could not be read, when `sha256` is empty
};

// Reads /proc/self/exe, which names the file this process runs even after it was replaced or
// removed on disk (an upgrade while the program is open).
Fingerprint executable_fingerprint();

}  // namespace quorvel
