// The start-up flags the page reads when it boots: demo run, demo seed, version, platform and
// data directory, in that member order; then the data directory's file system, `data_dir_fs`
// (a name such as "ext2/3/4" or "overlay", or null), and `data_dir_shared_locks` (false where the
// lock that keeps a second copy of the program off the vault may not hold there: overlay, FUSE,
// NFS, SMB; null when unknown); then the running executable's fingerprint when the host could
// read it.
#pragma once

#include <string_view>

#include "commands/command.hpp"

namespace quorvel {

// `executable_sha256`: the SHA-256 of the running executable as 64 lower-case hex digits, read
// once at start-up; empty when it could not be read, and the member is then left out.
// Throws CommandError with the data directory's error when it cannot be resolved.
Json app_flags(std::string_view executable_sha256 = {});

}  // namespace quorvel
