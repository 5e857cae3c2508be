// Writing hand-out files: see hand_out.hpp.
#include "hand_out.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "fd.hpp"
#include "file_error.hpp"
#include "names.hpp"

namespace quorvel::files {
namespace {

constexpr std::string_view kPrefix = "could not save: ";

// Hand-out files are ordinary documents of the user: the usual permissions, less the umask.
constexpr mode_t kFileMode = 0666;

void write_flush_close(UniqueFd& fd, std::span<const std::uint8_t> bytes, bool flush) {
  int err = write_all(fd.get(), bytes);
  if (err == 0 && flush) err = flush_to_device(fd.get());
  int close_err = fd.close();
  if (err == 0) err = close_err;
  if (err != 0) fail_os(kPrefix, err);
}

}  // namespace

std::filesystem::path save_new_file(const std::filesystem::path& folder, std::string_view safe_name,
                                    std::span<const std::uint8_t> bytes) {
  if (int err = make_folders(folder)) fail_os(kPrefix, err);
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) fail_os(kPrefix, errno);

  const SplitName split = split_extension(safe_name);
  for (int n = 0; n <= kMaxClashNumber; ++n) {
    const std::string name = clash_name(split, n);
    // O_EXCL fails on any existing entry, a dangling link included, and O_NOFOLLOW makes the
    // refusal of links explicit: only a new regular file is ever created here.
    UniqueFd fd(::openat(dir.get(), name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                         kFileMode));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      fail_os(kPrefix, errno);
    }
    write_flush_close(fd, bytes, true);
    return folder / name;
  }
  throw FileError(std::string(kPrefix) + "too many files with this name");
}

bool is_within_folder(const std::filesystem::path& file, const std::filesystem::path& folder) {
  struct stat target {};
  if (::stat(folder.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return false;
  std::error_code ec;
  std::filesystem::path at = std::filesystem::absolute(file, ec).lexically_normal();
  if (ec) return false;
  while (at.has_relative_path()) {
    at = at.parent_path();
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
      return true;
    }
  }
  return false;
}

void write_chosen_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, kFileMode));
  if (!fd.valid()) fail_os(kPrefix, errno);
  write_flush_close(fd, bytes, false);
}

}  // namespace quorvel::files
