// One running copy of the program per data folder.
//
// Two copies on the same data folder would each plan from their own copy of the ledger in the
// vault, and could sign with the same one-time leaf twice. So the host holds an exclusive advisory
// lock (flock) on the data folder itself while it runs. A lock on the folder, rather than on a
// file named after its path, is the same lock however the folder is reached: through a link, a
// relative path, a bind mount, or from a process with another environment (another temporary or
// runtime folder). The kernel drops the lock when the process ends in any way, SIGKILL and
// crashes included, so nothing stale is ever left behind, and nothing is created for it.
//
// The data folder need not exist when the program starts (the first save creates it). The host
// then takes the lock just after creating the folder, before it writes, or whenever a later vault
// command finds the folder made by someone else; a copy that finds it taken is refused (see
// commands/single_copy.hpp).
//
// Windows cannot lock a folder: there the lock is a byte range (LockFileEx) of the file
// "quorvel.lock" inside it, which the system also releases when the process ends in any way, and
// the folder itself is held open without leave to move or delete it while the lock is held.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#ifdef _WIN32
#include "win32.hpp"
#else
#include "fd.hpp"
#endif

namespace quorvel::files {

#ifndef _WIN32
// Takes the exclusive advisory lock (flock) of the open folder `dir_fd`, trying again every few
// milliseconds for at most `wait` while another holder has it. Returns 0, EWOULDBLOCK when it was
// still held when the wait ran out, or the errno of another failure. The lock lasts as long as
// the descriptor. Used by FolderLock and by the witness store's swaps.
int lock_folder(int dir_fd, std::chrono::milliseconds wait);
#endif

class FolderLock {
 public:
  // Locks the existing folder `folder`. Returns nothing when another process (or another lock of
  // this one) holds its lock. Throws FileError `error_prefix` + the system's reason when the
  // folder cannot be opened or locked for another reason (ENOENT among them).
  static std::optional<FolderLock> acquire(const std::filesystem::path& folder,
                                           std::string_view error_prefix);

  // True while `folder` still names the folder this lock holds (the same device and inode): not
  // when it was removed or replaced since.
  bool holds(const std::filesystem::path& folder) const;

  // The plain sentence a second copy prints before it exits.
  static std::string already_running_message(const std::filesystem::path& folder) {
    return "Quorvel is already running with the data folder " + folder.string() +
           ". Only one copy can use a vault at a time; switch to the open window instead.";
  }

 private:
#ifdef _WIN32
  FolderLock(win32::UniqueHandle folder, win32::UniqueHandle lock_file)
      : folder_(std::move(folder)), lock_file_(std::move(lock_file)) {}
  win32::UniqueHandle folder_;     // open without leave to move or delete the folder
  win32::UniqueHandle lock_file_;  // holds the lock (LockFileEx) until it is closed
#else
  explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // held open for as long as the lock is held: closing it releases the lock
#endif
};

}  // namespace quorvel::files
