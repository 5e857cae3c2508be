// Writing hand-out files: see hand_out.hpp.
#include "hand_out.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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

void write_chosen_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                       std::span<const std::filesystem::path> protect) {
  // The folder is reached as the user named it, links and all; only the name in it is not
  // followed.
  const std::filesystem::path parent = file.parent_path();
  UniqueFd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) fail_os(kPrefix, errno);
  const std::string name = file.filename().string();

  std::vector<std::pair<dev_t, ino_t>> guarded;
  for (const auto& p : protect) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) guarded.emplace_back(st.st_dev, st.st_ino);
  }
  const auto is_guarded = [&](const struct stat& st) {
    return std::find(guarded.begin(), guarded.end(), std::pair(st.st_dev, st.st_ino)) !=
           guarded.end();
  };

  // Opened without O_TRUNC: nothing may change before the file is known not to be protected.
  // O_NONBLOCK keeps a FIFO chosen in the dialog from holding the worker for good.
  UniqueFd fd(::openat(dir.get(), name.c_str(),
                       O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                       kFileMode));
  if (!fd.valid()) {
    if (errno != ELOOP) fail_os(kPrefix, errno);
    struct stat target {};
    const bool to_protected =
        ::fstatat(dir.get(), name.c_str(), &target, 0) == 0 && is_guarded(target);
    throw FileError(std::string(to_protected ? kProtectedFileRefusal : kLinkRefusal));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail_os(kPrefix, errno);
  if (is_guarded(st)) throw FileError(std::string(kProtectedFileRefusal));
  if (S_ISREG(st.st_mode) && ::ftruncate(fd.get(), 0) != 0) fail_os(kPrefix, errno);
  write_flush_close(fd, bytes, false);
}

}  // namespace quorvel::files
