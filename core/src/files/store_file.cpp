// A store's small files, read and replaced: see store_file.hpp.
#include "store_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "fd.hpp"
#include "file_error.hpp"
#include "temp_file.hpp"

namespace quorvel::files {

int read_small_file(int dir_fd, const char* name, std::size_t limit, SmallFile& out) {
  out = {};
  // O_NOFOLLOW: a link at the name fails the open with ELOOP. O_NONBLOCK: a FIFO opens at once;
  // it is refused below before anything is read.
  UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ENOENT) return 0;
    if (errno == ELOOP) {
      out.kind = SmallFile::Kind::link;
      return 0;
    }
    return errno;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) {
    out.kind = SmallFile::Kind::folder;
    return 0;
  }
  if (!S_ISREG(st.st_mode)) {
    out.kind = SmallFile::Kind::special;
    return 0;
  }
  out.kind = SmallFile::Kind::regular;
  out.mtime_ms = std::int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1000000;
  return read_up_to(fd.get(), limit, out.bytes);
}

int replace_file(int dir_fd, std::string_view name, std::span<const std::uint8_t> bytes,
                 mode_t mode, std::string_view prefix, const std::function<void()>& before_rename) {
  const std::string target(name);
  // Removes itself on every way out but its rename.
  TempFile fresh(dir_fd, target + std::string(kTempSuffix), mode, prefix);
  if (!fresh.created()) fail_os(prefix, fresh.error());
  if (int err = fresh.write_durably(bytes)) fail_os(prefix, err);
  if (before_rename) before_rename();
  if (int err = fresh.rename_to(target.c_str())) fail_os(prefix, err);
  return flush_folder(dir_fd);
}

}  // namespace quorvel::files
