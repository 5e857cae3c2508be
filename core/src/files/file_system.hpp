// Which file system holds a folder, and whether the folder lock can be trusted there.
//
// One running copy per data folder rests on an advisory lock (folder_lock.hpp). On a local file
// system every process that reaches the folder, by whatever path, meets the same lock. Some file
// systems break that: an overlay mount shows the folder of its upper layer under a second inode
// with a lock of its own, so a copy started through the overlay and a copy started on the upper
// folder both get "their" lock; FUSE file systems and network shares (NFS, SMB) pass locks on
// only as far as their server or daemon cares to, if at all. On those, two copies can run on one
// vault, and only the saves' check of the vault file on disk and the rollback witness stand
// between them and a key used twice. The host reports the kind through app_flags, and Settings
// warns the user.
//
// Only the kinds known to be unreliable are named as such; every other kind counts as sharing
// its locks: a warning made on a guess would teach users to ignore it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::files {

struct FileSystemKind {
  std::string name;  // "ext2/3/4", "overlay", "nfs", ...; "0x" and the hexadecimal magic if unknown
  bool shared_locks;  // false where one folder's lock may not be the same lock for every process
};

#ifndef _WIN32
// The kind of the file system whose magic number (statfs f_type) is `magic` (Linux only).
FileSystemKind classify_file_system(std::uint64_t magic);
#endif

// The kind of the file system that holds `folder`, or of its nearest existing parent when it does
// not exist yet (the folder will be made there). Nothing when no folder on the way can be examined.
std::optional<FileSystemKind> file_system_of(const std::filesystem::path& folder);

// Whether anything is at `path`; with `follow`, a link counts only when what it points to exists.
// Whether a folder is at `path`, through links. Both false when `path` cannot be examined. On
// Windows they ask with the long form of the path (win32.hpp), which the C runtime under
// std::filesystem does not: a data folder past 260 characters is seen there too.
bool entry_exists(const std::filesystem::path& path, bool follow);
bool folder_exists(const std::filesystem::path& path);

}  // namespace quorvel::files
