// One running copy per data folder: see folder_lock.hpp.
#include "folder_lock.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <thread>

#include "file_error.hpp"

namespace quorvel::files {

int lock_folder(int dir_fd, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  // LOCK_NB keeps flock from blocking, since a blocking call would take no notice of the deadline.
  while (::flock(dir_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    // Checked only after a failed try, so a wait of zero still makes one attempt, which is what
    // acquire relies on.
    if (std::chrono::steady_clock::now() >= until) return EWOULDBLOCK;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

std::optional<FolderLock> FolderLock::acquire(const std::filesystem::path& folder,
                                              std::string_view error_prefix) {
  // flock belongs to this open of the folder, so a second acquire in the same process is refused
  // too. O_CLOEXEC keeps a program started by exec from inheriting the descriptor and holding the
  // lock on.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) fail_os(error_prefix, errno);
  const int err = lock_folder(fd.get(), std::chrono::milliseconds(0));
  if (err == EWOULDBLOCK) return std::nullopt;
  if (err != 0) fail_os(error_prefix, err);
  return FolderLock(std::move(fd));
}

bool FolderLock::holds(const std::filesystem::path& folder) const {
  struct stat held {
  }, named{};
  // fstat still answers for a removed folder through the open descriptor, while stat on its path
  // fails or finds another inode.
  return ::fstat(fd_.get(), &held) == 0 && ::stat(folder.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace quorvel::files
