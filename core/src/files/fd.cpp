// File-descriptor helpers: see fd.hpp.
#include "fd.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace quorvel::files {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { close(); }

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  // A close interrupted by a signal has still released the descriptor on Linux, so it is never
  // repeated: a second close could hit a descriptor another thread just opened.
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 || errno == EINTR ? 0 : errno;
}

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write of zero octets for a non-empty buffer makes no progress; the kernel only does this
    // when it cannot take more, which is a full device in all but name.
    if (n == 0) return ENOSPC;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

int read_up_to(int fd, std::size_t limit, std::vector<std::uint8_t>& out) {
  out.clear();
  std::uint8_t buffer[65536];
  while (out.size() < limit) {
    std::size_t want = std::min(sizeof buffer, limit - out.size());
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return 0;
}

int flush_to_device(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int flush_folder(int dir_fd) {
  int err = flush_to_device(dir_fd);
  return err == EINVAL ? 0 : err;
}

int make_folders(const std::filesystem::path& folder) {
  // Climb to the nearest folder that exists, then create the rest downwards, each one inside the
  // one made (or found) before it.
  std::vector<std::filesystem::path> missing;
  std::filesystem::path at = folder.lexically_normal();
  if (!at.has_filename()) at = at.parent_path();  // "data/" names "data"
  for (;;) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return ENOTDIR;
      break;
    }
    if (errno != ENOENT) return errno;
    missing.push_back(at);
    if (!at.has_relative_path() || at.parent_path() == at) break;
    at = at.parent_path();
    if (at.empty()) at = ".";
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) return errno;
    std::filesystem::path parent = it->parent_path();
    UniqueFd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return errno;
    if (int err = flush_folder(dir.get())) return err;
  }
  return 0;
}

}  // namespace quorvel::files
