// File-system kinds: see file_system.hpp.
#include "file_system.hpp"

#include <errno.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <array>
#include <cstdio>

namespace quorvel::files {
namespace {

// One row of the table below. classify_file_system copies name and shared_locks into its answer
// when magic matches.
struct Known {
  std::uint64_t magic;
  const char* name;
  bool shared_locks;
};

// Magic numbers as linux/magic.h and the file systems' own sources give them.
constexpr std::array<Known, 11> kKnown = {{
    {0xEF53, "ext2/3/4", true},
    {0x9123683E, "btrfs", true},
    {0x58465342, "xfs", true},
    {0x01021994, "tmpfs", true},
    {0x2FC12FC1, "zfs", true},
    {0xF2F52010, "f2fs", true},
    {0x794C7630, "overlay", false},
    {0x65735546, "fuse", false},
    {0x6969, "nfs", false},
    {0xFE534D42, "smb2", false},
    {0xFF534D42, "cifs", false},
}};

}  // namespace

// Scans the table from the top: 0x6969 gives "nfs" with shared_locks false. A number without a
// row, say 0x1234, gives "0x1234" with shared_locks true, so an unknown kind raises no doubt about
// its locks.
FileSystemKind classify_file_system(std::uint64_t magic) {
  for (const Known& known : kKnown) {
    if (known.magic == magic) return {known.name, known.shared_locks};
  }
  // Room for "0x", at most 16 digits and the closing zero: 19 characters.
  char hex[24];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(magic));
  return {hex, true};
}

// Asks about the folder itself first, then climbs one parent at a time. If only /srv exists,
// "/srv/a/b" fails twice and the answer describes /srv.
std::optional<FileSystemKind> file_system_of(const std::filesystem::path& folder) {
  std::filesystem::path at = folder.lexically_normal();
  if (at.empty()) at = ".";
  for (;;) {
    struct statfs info {};
    if (::statfs(at.c_str(), &info) == 0) {
      // f_type is a signed word on some architectures; the magic numbers are 32-bit.
      return classify_file_system(static_cast<std::uint32_t>(info.f_type));
    }
    // Only a missing or non-folder step is worth climbing past; another error, such as EACCES,
    // ends the search without an answer.
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    const std::filesystem::path up = at.has_relative_path() ? at.parent_path() : at;
    if (up == at) return std::nullopt;
    // A bare relative name like "data" has an empty parent, which statfs cannot look up, so "."
    // stands in for it.
    at = up.empty() ? "." : up;
  }
}

bool entry_exists(const std::filesystem::path& path, bool follow) {
  struct stat st;
  return (follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0;
}

bool folder_exists(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace quorvel::files
