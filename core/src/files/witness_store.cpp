// The rollback witness store: see witness_store.hpp for the design and the promise it keeps.
#include "witness_store.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "fd.hpp"
#include "file_error.hpp"
#include "folder_lock.hpp"
#include "keccak.hpp"
#include "store_file.hpp"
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
  SmallFile file;
  // One octet past the limit tells a file too long without reading the rest of it.
  if (int err = read_small_file(dir_fd, name.c_str(), kWitnessMaxSize + 1, file)) {
    return unreadable(lower(os_reason(err)));
  }
  if (file.kind == SmallFile::Kind::missing) return {};
  if (file.kind != SmallFile::Kind::regular) return unreadable("not a regular file");
  if (file.bytes.size() > kWitnessMaxSize) {
    return unreadable("larger than " + std::to_string(kWitnessMaxSize) + " octets");
  }
  return {WitnessState::kPresent, std::move(file.bytes), {}};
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
  if (int err = lock_folder(dir.get(), lock_wait)) {
    if (err != EWOULDBLOCK) fail_os(kSavePrefix, err);
    throw FileError(std::string(kSavePrefix) + std::string(kLockedByAnother));
  }

  const std::string name = record_name(id);
  if (witness_expectation(read_record(dir.get(), name)) != expected) {
    throw FileError(std::string(kSavePrefix) + "the witness changed since it was read");
  }
  if (int err = replace_file(dir.get(), name, bytes, kFileMode, kSavePrefix)) {
    fail_os(kSavePrefix, err);
  }
}

}  // namespace quorvel::files
