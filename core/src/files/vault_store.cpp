// The vault store: see vault_store.hpp for the design and the promise it keeps.
#include "vault_store.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

#include "fd.hpp"
#include "file_error.hpp"
#include "store_file.hpp"
#include "temp_file.hpp"

namespace quorvel::files {
namespace {

constexpr std::string_view kReadPrefix = "could not read the vault: ";
constexpr std::string_view kSavePrefix = "could not save the vault: ";
constexpr std::string_view kWipePrefix = "could not wipe the vault: ";

constexpr std::string_view kChanged =
    "the vault changed on disk since it was opened; open it again";
constexpr std::string_view kLinkRefused =
    " is a symbolic link, which is never followed; put the vault itself there";

// replace_file writes the new blob under this name first; a wipe removes it.
static_assert(std::string_view(kVaultTempFile).starts_with(kVaultFile) &&
              std::string_view(kVaultTempFile).ends_with(kTempSuffix) &&
              std::string_view(kVaultTempFile).size() ==
                  std::string_view(kVaultFile).size() + kTempSuffix.size());

// The vault files are the user's alone, as the roaming profile folder is on other systems.
constexpr mode_t kVaultMode = 0600;

// How much of a file counts for its mark: what a load reads of it. A longer file is damaged
// whatever follows, and a device planted at the name would never end.
constexpr std::size_t kMarkedSize = kVaultMaxSize + 1;

struct Candidate {
  enum class State { missing, acceptable, damaged } state = State::missing;
  std::int64_t mtime_ms = 0;
  VaultMark mark;
};

// Reads the candidate `name` in the open folder `dir_fd` into `out`. Only absence is passed over;
// every other failure throws.
Candidate read_candidate(int dir_fd, const char* name, std::vector<std::uint8_t>& out) {
  Candidate found;
  SmallFile file;
  // One octet past the limit is enough to know a file is too long without reading all of it.
  if (int err = read_small_file(dir_fd, name, kMarkedSize, file)) fail_os(kReadPrefix, err);
  // A folder or a link at the name is a file that cannot be read, and an error; anything else
  // that is not a regular file (a FIFO, a device) is no vault: damaged.
  if (file.kind == SmallFile::Kind::missing) return found;
  if (file.kind == SmallFile::Kind::folder) fail_os(kReadPrefix, EISDIR);
  if (file.kind == SmallFile::Kind::link) {
    throw FileError(std::string(kReadPrefix) + name + std::string(kLinkRefused));
  }
  found.mtime_ms = file.mtime_ms;
  out = std::move(file.bytes);
  found.mark = {true, keccak::hash(out)};
  found.state = is_acceptable_vault(out) ? Candidate::State::acceptable : Candidate::State::damaged;
  return found;
}

// The current file as a save finds it: its mark, and when a whole, flushed copy of it could be
// made, that copy under "vault.tavu.bak.tmp".
struct CurrentCopy {
  VaultMark mark;
  std::optional<TempFile> backup;
};

// Reads the current file once, for its mark and into a fresh backup copy. A copy that cannot be
// written is dropped and only missing from the result; a current file that cannot be read
// throws, since a save that cannot tell what it replaces must not replace it, and so does a
// backup's temporary name taken by something that is not a file.
CurrentCopy copy_current(int dir_fd) {
  CurrentCopy found;
  UniqueFd src(::openat(dir_fd, kVaultFile, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!src.valid()) {
    if (errno == ENOENT) return found;
    fail_os(kSavePrefix, errno);
  }
  found.mark.present = true;
  struct stat st {};
  if (::fstat(src.get(), &st) != 0) fail_os(kSavePrefix, errno);
  // Only a regular file is copied: anything else at the name is no vault worth keeping.
  std::optional<TempFile> dst;
  if (S_ISREG(st.st_mode)) dst.emplace(dir_fd, kVaultBackupTempFile, kVaultMode, kSavePrefix);
  bool copying = dst && dst->created();

  keccak::Hasher marked;
  std::size_t hashed = 0;
  std::uint8_t buffer[65536];
  int read_err = 0;
  for (;;) {
    ssize_t n = ::read(src.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read_err = errno;
      break;
    }
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    const std::size_t counted = std::min(got, kMarkedSize - hashed);
    marked.update({buffer, counted});
    hashed += counted;
    if (copying && write_all(dst->fd(), {buffer, got}) != 0) copying = false;
    if (!copying && hashed == kMarkedSize) break;
  }
  found.mark.digest = marked.finish();
  if (read_err != 0) fail_os(kSavePrefix, read_err);
  if (copying) copying = flush_to_device(dst->fd()) == 0;
  if (copying && dst->close() != 0) copying = false;
  if (copying) found.backup.emplace(std::move(*dst));
  return found;
}

// Puts the copy of the current file in place as the backup, durably. Without a copy (the current
// file could not be copied), an older backup is removed instead: it would be two saves behind.
// When there was no current file the backup is what the page loaded, and stays. Returns 0 or an
// errno; on failure the backup is the one that was there before the save, or gone.
int replace_backup(int dir_fd, CurrentCopy& current) {
  if (!current.mark.present) return 0;
  if (!current.backup || current.backup->rename_to(kVaultBackupFile) != 0) {
    current.backup.reset();
    if (::unlinkat(dir_fd, kVaultBackupFile, 0) != 0 && errno != ENOENT) return errno;
  }
  // The backup must be settled before the current file moves on, or a power cut could keep the
  // new current file beside a backup two saves behind.
  return flush_folder(dir_fd);
}

}  // namespace

LoadedVault vault_load(const std::filesystem::path& data_dir, LoadFrom from) {
  LoadedVault loaded;
  // O_PATH: the folder need only be searchable, as it must be to reach a file in it by its path.
  UniqueFd dir(::open(data_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    if (errno == ENOENT) return loaded;
    fail_os(kReadPrefix, errno);
  }
  std::vector<std::uint8_t> current;
  const Candidate found = read_candidate(dir.get(), kVaultFile, current);
  loaded.current = found.mark;
  if (from == LoadFrom::kCurrentElseBackup && found.state == Candidate::State::acceptable) {
    loaded.blob = std::move(current);
    loaded.source = VaultSource::kCurrent;
    return loaded;
  }
  std::vector<std::uint8_t> backup;
  const Candidate kept = read_candidate(dir.get(), kVaultBackupFile, backup);
  if (kept.state == Candidate::State::acceptable) {
    loaded.blob = std::move(backup);
    loaded.source = VaultSource::kBackup;
    loaded.backup_time_ms = kept.mtime_ms;
  }
  return loaded;
}

void vault_save(const std::filesystem::path& data_dir, std::span<const std::uint8_t> blob,
                VaultMark& mark) {
  if (!is_acceptable_vault(blob)) throw FileError(std::string(kSavePrefix) + "not a Quorvel vault");

  if (int err = make_folders(data_dir)) fail_os(kSavePrefix, err);

  // Every step below works relative to the one folder opened here, so a folder renamed or
  // replaced half way through cannot split the save across two places.
  UniqueFd dir(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) fail_os(kSavePrefix, errno);

  // The new blob is durable under "vault.tavu.tmp" before the backup is settled, and the backup
  // before the new blob replaces the current file.
  const int flushed = replace_file(dir.get(), kVaultFile, blob, kVaultMode, kSavePrefix, [&] {
    CurrentCopy current = copy_current(dir.get());
    if (current.mark != mark) throw FileError(std::string(kSavePrefix) + std::string(kChanged));
    if (int err = replace_backup(dir.get(), current)) fail_os(kSavePrefix, err);
  });
  mark = {true, keccak::hash(blob)};
  if (flushed != 0) fail_os(kSavePrefix, flushed);
}

void vault_wipe(const std::filesystem::path& data_dir) {
  for (const auto& file : vault_files(data_dir)) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) fail_os(kWipePrefix, errno);
  }
}

}  // namespace quorvel::files
