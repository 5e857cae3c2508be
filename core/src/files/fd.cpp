// File-descriptor helpers: see fd.hpp.
#include "fd.hpp"

#include <errno.h>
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

}  // namespace quorvel::files
