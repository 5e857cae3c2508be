// The rollback witness store: see witness_store.hpp for the design and the promise it keeps.
#include "witness_store.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "fd.hpp"
#include "file_error.hpp"
#include "keccak.hpp"
#include "temp_file.hpp"
#include "witness_rules.hpp"

namespace quorvel::files {
namespace {

using namespace witness;

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

LoadedWitness unreadable(std::string reason) {
  return {WitnessState::kUnreadable, {}, std::move(reason)};
}

// Reads the record `name` in the open folder `dir_fd`. Never throws: whatever is at the name is a
// record, missing, or unreadable.
LoadedWitness read_record(int dir_fd, const std::string& name) {
  // O_NOFOLLOW: a link at the name is not the record, wherever it points. O_NONBLOCK keeps a FIFO
  // from stalling the open; it is refused below before anything is read.
  UniqueFd fd(
      ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ENOENT) return {};
    if (errno == ELOOP) return unreadable("not a regular file");
    return unreadable(lower(os_reason(errno)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return unreadable(lower(os_reason(errno)));
  if (!S_ISREG(st.st_mode)) return unreadable("not a regular file");
  LoadedWitness found{WitnessState::kPresent, {}, {}};
  // One octet past the limit tells a file too long without reading the rest of it.
  if (int err = read_up_to(fd.get(), kWitnessMaxSize + 1, found.bytes)) {
    return unreadable(lower(os_reason(err)));
  }
  if (found.bytes.size() > kWitnessMaxSize) {
    return unreadable("larger than " + std::to_string(kWitnessMaxSize) + " octets");
  }
  return found;
}

// Creates `folder` for the user alone, with its parents, durably (see make_folders). A folder
// that exists keeps the rights it has.
int make_private_folder(const std::filesystem::path& folder) {
  std::filesystem::path parent = folder.lexically_normal();
  if (!parent.has_filename()) parent = parent.parent_path();  // "state/" names "state"
  parent = parent.parent_path();
  if (!parent.empty()) {
    if (int err = make_folders(parent)) return err;
  }
  if (::mkdir(folder.c_str(), kFolderMode) != 0) return errno == EEXIST ? 0 : errno;
  UniqueFd up(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!up.valid()) return errno;
  return flush_folder(up.get());
}

// Takes the exclusive lock of the open folder, waiting at most `wait` for another holder.
void lock_folder(int dir_fd, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (::flock(dir_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) fail_os(kSavePrefix, errno);
    if (std::chrono::steady_clock::now() >= until) {
      throw FileError(std::string(kSavePrefix) + std::string(kLockedByAnother));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

LoadedWitness witness_load(const std::filesystem::path& folder, std::string_view id) {
  check_id(id);
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    if (errno == ENOENT) return {};
    fail_os(kReadPrefix, errno);
  }
  return read_record(dir.get(), record_name(id));
}

void witness_swap(const std::filesystem::path& folder, std::string_view id,
                  std::span<const std::uint8_t> bytes, std::string_view expected,
                  std::chrono::milliseconds lock_wait) {
  check_swap(id, bytes, expected);

  if (int err = make_private_folder(folder)) fail_os(kSavePrefix, err);
  // The lock and every step below work on the one folder opened here.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) fail_os(kSavePrefix, errno);
  lock_folder(dir.get(), lock_wait);

  const std::string name = record_name(id);
  if (witness_expectation(read_record(dir.get(), name)) != expected) {
    throw FileError(std::string(kSavePrefix) + "the witness changed since it was read");
  }
  TempFile fresh(dir.get(), name + ".tmp", kFileMode, kSavePrefix);
  if (!fresh.created()) fail_os(kSavePrefix, fresh.error());
  if (int err = fresh.write_durably(bytes)) fail_os(kSavePrefix, err);
  if (int err = fresh.rename_to(name.c_str())) fail_os(kSavePrefix, err);
  if (int err = flush_folder(dir.get())) fail_os(kSavePrefix, err);
}

}  // namespace quorvel::files
