// One running copy per data folder: see folder_lock.hpp.
#include "folder_lock.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "file_error.hpp"

namespace quorvel::files {

std::optional<FolderLock> FolderLock::acquire(const std::filesystem::path& folder,
                                              std::string_view error_prefix) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) fail_os(error_prefix, errno);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::nullopt;
    fail_os(error_prefix, errno);
  }
  return FolderLock(std::move(fd));
}

bool FolderLock::holds(const std::filesystem::path& folder) const {
  struct stat held {
  }, named{};
  return ::fstat(fd_.get(), &held) == 0 && ::stat(folder.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace quorvel::files
