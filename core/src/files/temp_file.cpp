// Temporary files renamed into place: see temp_file.hpp.
#include "temp_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "file_error.hpp"

namespace quorvel::files {
namespace {

// What holds a name, in the words of the sentence that asks the user to move it aside.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "a special file";
}

[[noreturn]] void in_the_way(std::string_view prefix, const std::string& name, const char* what) {
  std::string text = std::string(prefix) + name + " is in the way";
  if (what != nullptr) text.append(" (").append(what).append(")");
  throw FileError(text + "; move it aside");
}

}  // namespace

TempFile::TempFile(int dir_fd, std::string name, mode_t mode, std::string_view prefix)
    : dir_fd_(dir_fd), name_(std::move(name)) {
  struct stat st {};
  if (::fstatat(dir_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) in_the_way(prefix, name_, kind_of(st.st_mode));
    // A leftover of a killed save: removed and made anew, never truncated.
    if (::unlinkat(dir_fd_, name_.c_str(), 0) != 0 && errno != ENOENT) {
      // Swapped for a folder since the look above.
      if (errno == EISDIR) in_the_way(prefix, name_, kind_of(S_IFDIR));
      error_ = errno;
      return;
    }
  } else if (errno != ENOENT) {
    error_ = errno;
    return;
  }
  fd_ = UniqueFd(::openat(dir_fd_, name_.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode));
  if (!fd_.valid()) {
    // Something appeared at the name since it was cleared: not ours to remove either.
    if (errno == EEXIST) in_the_way(prefix, name_, nullptr);
    error_ = errno;
    return;
  }
  owned_ = true;
}

TempFile::TempFile(TempFile&& other) noexcept
    : dir_fd_(other.dir_fd_),
      name_(std::move(other.name_)),
      fd_(std::move(other.fd_)),
      owned_(std::exchange(other.owned_, false)),
      error_(other.error_) {}

int TempFile::write_durably(std::span<const std::uint8_t> bytes) {
  int err = write_all(fd_.get(), bytes);
  if (err == 0) err = flush_to_device(fd_.get());
  const int close_err = fd_.close();
  return err != 0 ? err : close_err;
}

int TempFile::rename_to(const char* target) {
  if (::renameat(dir_fd_, name_.c_str(), dir_fd_, target) != 0) return errno;
  owned_ = false;
  return 0;
}

void TempFile::remove() {
  fd_.close();
  if (std::exchange(owned_, false)) ::unlinkat(dir_fd_, name_.c_str(), 0);
}

}  // namespace quorvel::files
