// One running copy of the program per data directory.
//
// Two copies on the same data directory would each plan from their own copy of the ledger in the
// vault, and could sign with the same one-time leaf twice. So at start-up the host takes an
// exclusive lock keyed by the data directory's resolved path, and a second copy that finds it
// taken does not start. The lock is an flock on a small file kept outside the data directory (in
// $XDG_RUNTIME_DIR, else the temporary folder), so that starting the program still creates nothing
// in the data directory before the first save. The kernel drops the lock when the process ends in
// any way, SIGKILL and crashes included, so a stale lock file never keeps the program from
// starting; the file itself is never deleted, because deleting a lock file that another process
// is about to lock would let two copies hold "the" lock at once.
//
// Different spellings of one folder (a relative path, a link to it) resolve to the same key as far
// as the folders that exist let them; a data directory that does not exist yet is keyed by its
// existing parent's resolved path joined with the rest.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "fd.hpp"

namespace quorvel::files {

class InstanceLock {
 public:
  // Takes the lock of `data_dir` in `lock_folder`. Returns nothing when another process holds it.
  // Throws FileError "could not lock the data folder: <reason>" when the lock file cannot be made.
  static std::optional<InstanceLock> acquire(const std::filesystem::path& data_dir,
                                             const std::filesystem::path& lock_folder);

  // $XDG_RUNTIME_DIR when it is set to an absolute path, else the system's temporary folder.
  static std::filesystem::path default_lock_folder();

  // The lock file used for `data_dir`: "quorvel-<uid>-<16 hex digits of the resolved path>.lock".
  static std::filesystem::path lock_file_for(const std::filesystem::path& data_dir,
                                             const std::filesystem::path& lock_folder);

  // The plain sentence a second copy prints before it exits.
  static std::string already_running_message(const std::filesystem::path& data_dir);

 private:
  explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // held open for the life of the process: closing it releases the lock
};

}  // namespace quorvel::files
