// One small file of a store (the vault, a witness record) in a folder the store holds open: read
// by one rule, and replaced whole in one durable step. vault_store.cpp and witness_store.cpp both
// read and write their files here.
//
// Reading: the name is opened without following a link and without blocking, and only a regular
// file is read. A link at the name is never the file, wherever it points; a FIFO or a device
// planted there is reported, never waited on. What each store makes of a name that holds
// something else is its own rule (see vault_store.hpp and witness_store.hpp).
//
// Replacing: the new octets go to "<name>.tmp", made afresh (temp_file.hpp), written, flushed to
// the device and closed; then renamed onto the name, which replaces what is there (a link
// included, never followed) in one step; then the folder is flushed, so the rename survives a
// power cut. A reader finds the old file or the new one, whole, never a mix.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace quorvel::files {

// What replace_file appends to a name for the file it writes first.
inline constexpr std::string_view kTempSuffix = ".tmp";

// What a read found at a name.
struct SmallFile {
  enum class Kind { missing, regular, link, folder, special } kind = Kind::missing;
  // A regular file's last modification, in milliseconds since 1970.
  std::int64_t mtime_ms = 0;
  // A regular file's first octets, at most the limit the read was given.
  std::vector<std::uint8_t> bytes;
};

// Reads at most `limit` octets of `name` in the open folder `dir_fd` into `out`, by the rule
// above. Returns 0, or the errno of an open, fstat or read that failed (an absent name and a link
// are not failures: they are reported in `out.kind`).
int read_small_file(int dir_fd, const char* name, std::size_t limit, SmallFile& out);

// Replaces `name` in the open folder `dir_fd` with `bytes` as described above, the new file with
// `mode`. `before_rename` runs once the new octets are flushed and before they replace anything;
// an exception from it stops the replacement, and the temporary file is removed. Throws FileError
// `prefix` + the reason for every failure up to and including the rename. Returns 0 once the
// folder is flushed, or the errno of that last flush: the new file is then already in place, but
// the rename may not survive a power cut, which the caller reports after noting the change.
[[nodiscard]] int replace_file(int dir_fd, std::string_view name,
                               std::span<const std::uint8_t> bytes, mode_t mode,
                               std::string_view prefix,
                               const std::function<void()>& before_rename = {});

}  // namespace quorvel::files
