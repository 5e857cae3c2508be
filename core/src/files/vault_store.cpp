// The vault store: see vault_store.hpp for the design and the promise it keeps.
#include "vault_store.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>

#include "fd.hpp"
#include "file_error.hpp"

namespace quorvel::files {
namespace {

constexpr std::string_view kReadPrefix = "could not read the vault: ";
constexpr std::string_view kSavePrefix = "could not save the vault: ";
constexpr std::string_view kWipePrefix = "could not wipe the vault: ";

// The vault files are the user's alone, as the roaming profile folder is on other systems.
constexpr mode_t kVaultMode = 0600;

enum class Candidate { missing, acceptable, damaged };

// Reads one candidate file into `out`. Only absence is passed over; every other failure throws.
Candidate read_candidate(const std::filesystem::path& file, std::vector<std::uint8_t>& out) {
  // O_NONBLOCK keeps a FIFO planted at the name from stalling the window's thread: it then reads
  // as empty, which is a damaged vault. Regular files ignore the flag.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ENOENT) return Candidate::missing;
    fail_os(kReadPrefix, errno);
  }
  // One octet past the limit is enough to know a file is too long without reading all of it.
  if (int err = read_up_to(fd.get(), kVaultMaxSize + 1, out)) fail_os(kReadPrefix, err);
  return is_acceptable_vault(out) ? Candidate::acceptable : Candidate::damaged;
}

// Copies the current vault over the backup. Failures are passed over, since the save does not
// depend on the backup; but a copy that failed half way is removed, so that a truncated blob that
// still begins with the magic can never be offered as a vault.
void copy_current_to_backup(int dir_fd) {
  UniqueFd src(::openat(dir_fd, kVaultFile, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!src.valid()) return;
  struct stat src_stat {};
  if (::fstat(src.get(), &src_stat) != 0 || !S_ISREG(src_stat.st_mode)) return;

  // No O_TRUNC yet: if the backup is the current file under a second name (a hard link), emptying
  // it would empty the current vault too.
  UniqueFd dst(
      ::openat(dir_fd, kVaultBackupFile, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kVaultMode));
  if (!dst.valid()) return;
  struct stat dst_stat {};
  if (::fstat(dst.get(), &dst_stat) != 0 || !S_ISREG(dst_stat.st_mode)) return;
  if (dst_stat.st_dev == src_stat.st_dev && dst_stat.st_ino == src_stat.st_ino) return;

  if (::ftruncate(dst.get(), 0) != 0) return;  // the old backup is still whole: keep it
  bool copied = true;
  std::uint8_t buffer[65536];
  while (copied) {
    ssize_t n = ::read(src.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      copied = n == 0;
      break;
    }
    copied = write_all(dst.get(), {buffer, static_cast<std::size_t>(n)}) == 0;
  }
  if (dst.close() != 0) copied = false;
  if (!copied) ::unlinkat(dir_fd, kVaultBackupFile, 0);
}

// Writes the whole blob to a fresh temporary file and flushes it. Returns 0 or an errno; on
// failure the temporary file is gone again.
int write_temp(int dir_fd, std::span<const std::uint8_t> blob) {
  // A leftover from a killed save is removed and the file created anew rather than truncated, so
  // the blob is never written through a link or into another file's data.
  if (::unlinkat(dir_fd, kVaultTempFile, 0) != 0 && errno != ENOENT) return errno;
  UniqueFd fd(::openat(dir_fd, kVaultTempFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                       kVaultMode));
  if (!fd.valid()) return errno;
  int err = write_all(fd.get(), blob);
  if (err == 0) err = flush_to_device(fd.get());
  // close can report a failed write-back on some file systems (network ones in particular).
  int close_err = fd.close();
  if (err == 0) err = close_err;
  if (err != 0) ::unlinkat(dir_fd, kVaultTempFile, 0);
  return err;
}

// fsync of a folder; some file systems cannot flush folders and say so with EINVAL, which means
// there is nothing more that could be made durable.
int flush_folder(int dir_fd) {
  int err = flush_to_device(dir_fd);
  return err == EINVAL ? 0 : err;
}

}  // namespace

bool is_acceptable_vault(std::span<const std::uint8_t> blob) {
  return blob.size() >= kVaultMinSize && blob.size() <= kVaultMaxSize &&
         std::memcmp(blob.data(), kVaultMagic.data(), kVaultMagic.size()) == 0;
}

std::vector<std::uint8_t> vault_load(const std::filesystem::path& data_dir) {
  std::vector<std::uint8_t> blob;
  if (read_candidate(data_dir / kVaultFile, blob) == Candidate::acceptable) return blob;
  if (read_candidate(data_dir / kVaultBackupFile, blob) == Candidate::acceptable) return blob;
  return {};
}

void vault_save(const std::filesystem::path& data_dir, std::span<const std::uint8_t> blob) {
  if (!is_acceptable_vault(blob)) throw FileError(std::string(kSavePrefix) + "not a Quorvel vault");

  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) fail_os(kSavePrefix, ec.value());

  // Every step below works relative to the one folder opened here, so a folder renamed or
  // replaced half way through cannot split the save across two places.
  UniqueFd dir(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) fail_os(kSavePrefix, errno);

  if (int err = write_temp(dir.get(), blob)) fail_os(kSavePrefix, err);
  copy_current_to_backup(dir.get());
  if (::renameat(dir.get(), kVaultTempFile, dir.get(), kVaultFile) != 0) {
    int err = errno;
    ::unlinkat(dir.get(), kVaultTempFile, 0);
    fail_os(kSavePrefix, err);
  }
  if (int err = flush_folder(dir.get())) fail_os(kSavePrefix, err);
}

void vault_wipe(const std::filesystem::path& data_dir) {
  for (const char* name : {kVaultFile, kVaultBackupFile, kVaultTempFile}) {
    if (::unlink((data_dir / name).c_str()) != 0 && errno != ENOENT) fail_os(kWipePrefix, errno);
  }
}

}  // namespace quorvel::files
