// The vault store on Windows: the same files, steps and crash table as vault_store.cpp (see
// vault_store.hpp), on Win32 calls.
//
// The one-step replace is MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), not
// ReplaceFileW. On NTFS the move is one rename of the directory entry, which is there or not
// after a power cut; ReplaceFileW is several steps (it carries the old file's attributes, streams
// and rights over, and can fail half way with ERROR_UNABLE_TO_MOVE_REPLACEMENT, the old file
// then under the backup name), and it wants the target to exist, which the first save has not.
// MOVEFILE_WRITE_THROUGH makes the move return only once it is on the device, which stands in
// for flushing the folder (Windows cannot flush a folder).
//
// FILE_FLAG_WRITE_THROUGH is not used: the blob is written in a few large writes and flushed
// once with FlushFileBuffers before the move, so writing each one through would only add waits.
//
// A current file held open by another program without sharing (antivirus scanners do this for a
// moment after every write) blocks the move; move_replacing tries again for about two seconds,
// then the save fails with the system's sentence and the vault on disk stays as it was.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>

#include "file_error.hpp"
#include "vault_store.hpp"
#include "win32.hpp"

namespace quorvel::files {
namespace {

using win32::UniqueHandle;

constexpr std::string_view kReadPrefix = "could not read the vault: ";
constexpr std::string_view kSavePrefix = "could not save the vault: ";
constexpr std::string_view kWipePrefix = "could not wipe the vault: ";

constexpr std::string_view kChanged =
    "the vault changed on disk since it was opened; open it again";

// How much of a file counts for its mark: what a load reads of it.
constexpr std::size_t kMarkedSize = kVaultMaxSize + 1;

struct Candidate {
  enum class State { missing, acceptable, damaged } state = State::missing;
  std::int64_t mtime_ms = 0;
  VaultMark mark;
};

std::int64_t unix_ms(const FILETIME& time) {
  const std::int64_t ticks =
      (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return (ticks - 116444736000000000LL) / 10000;  // 100 ns since 1601 -> ms since 1970
}

Candidate read_candidate(const std::filesystem::path& file, std::vector<std::uint8_t>& out) {
  Candidate found;
  UniqueHandle handle = win32::open_for_reading(file);
  if (!handle.valid()) {
    const DWORD error = GetLastError();
    if (win32::is_absent(error)) return found;
    win32::fail(kReadPrefix, error);
  }
  FILETIME written{};
  if (!GetFileTime(handle.get(), nullptr, nullptr, &written)) {
    win32::fail(kReadPrefix, GetLastError());
  }
  found.mtime_ms = unix_ms(written);
  if (DWORD error = win32::read_up_to(handle.get(), kMarkedSize, out)) {
    win32::fail(kReadPrefix, error);
  }
  found.mark = {true, keccak::hash(out)};
  found.state = is_acceptable_vault(out) ? Candidate::State::acceptable : Candidate::State::damaged;
  return found;
}

struct CurrentCopy {
  VaultMark mark;
  std::optional<win32::TempFile> backup;
};

// Reads the current file once, for its mark and into a fresh backup copy, as vault_store.cpp
// does: a copy that cannot be written is only missing from the result; a current file that
// cannot be read throws.
CurrentCopy copy_current(const std::filesystem::path& data_dir) {
  CurrentCopy found;
  UniqueHandle src = win32::open_for_reading(data_dir / kVaultFile);
  if (!src.valid()) {
    const DWORD error = GetLastError();
    if (win32::is_absent(error)) return found;
    win32::fail(kSavePrefix, error);
  }
  found.mark.present = true;
  std::optional<win32::TempFile> dst;
  if (GetFileType(src.get()) == FILE_TYPE_DISK) {
    dst.emplace(data_dir, kVaultBackupTempFile, kSavePrefix);
  }
  bool copying = dst && dst->created();

  keccak::Hasher marked;
  std::size_t hashed = 0;
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(src.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      win32::fail(kSavePrefix, GetLastError());
    }
    if (got == 0) break;
    const std::size_t counted = std::min<std::size_t>(got, kMarkedSize - hashed);
    marked.update({buffer.data(), counted});
    hashed += counted;
    if (copying && win32::write_all(dst->handle(), {buffer.data(), got}) != 0) copying = false;
    if (!copying && hashed == kMarkedSize) break;
  }
  found.mark.digest = marked.finish();
  if (copying) copying = dst->flush_and_close() == 0;
  if (copying) found.backup.emplace(std::move(*dst));
  return found;
}

// As in vault_store.cpp: the copy of the current file becomes the backup; without a copy an older
// backup is deleted, since it would be two saves behind.
DWORD replace_backup(const std::filesystem::path& data_dir, CurrentCopy& current) {
  if (!current.mark.present) return 0;
  if (!current.backup || current.backup->rename_to(kVaultBackupFile) != 0) {
    current.backup.reset();
    return win32::remove_file(data_dir / kVaultBackupFile);
  }
  return 0;
}

}  // namespace

LoadedVault vault_load(const std::filesystem::path& data_dir, LoadFrom from) {
  LoadedVault loaded;
  std::vector<std::uint8_t> current;
  const Candidate found = read_candidate(data_dir / kVaultFile, current);
  loaded.current = found.mark;
  if (from == LoadFrom::kCurrentElseBackup && found.state == Candidate::State::acceptable) {
    loaded.blob = std::move(current);
    loaded.source = VaultSource::kCurrent;
    return loaded;
  }
  std::vector<std::uint8_t> backup;
  const Candidate kept = read_candidate(data_dir / kVaultBackupFile, backup);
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
  if (DWORD error = win32::make_folders(data_dir)) win32::fail(kSavePrefix, error);

  // The data folder stays open, without leave to move or delete it, until the save is over, so
  // that the save cannot be split across two places.
  UniqueHandle dir(CreateFileW(win32::long_path(data_dir).c_str(), FILE_LIST_DIRECTORY,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!dir.valid()) win32::fail(kSavePrefix, GetLastError());

  win32::TempFile fresh(data_dir, kVaultTempFile, kSavePrefix);
  if (!fresh.created()) win32::fail(kSavePrefix, fresh.error());
  if (DWORD error = fresh.write_durably(blob)) win32::fail(kSavePrefix, error);
  CurrentCopy current = copy_current(data_dir);
  if (current.mark != mark) throw FileError(std::string(kSavePrefix) + std::string(kChanged));
  if (DWORD error = replace_backup(data_dir, current)) win32::fail(kSavePrefix, error);
  if (DWORD error = fresh.rename_to(kVaultFile)) win32::fail(kSavePrefix, error);
  mark = {true, keccak::hash(blob)};
}

void vault_wipe(const std::filesystem::path& data_dir) {
  for (const auto& file : vault_files(data_dir)) {
    if (DWORD error = win32::remove_file(file)) win32::fail(kWipePrefix, error);
  }
}

}  // namespace quorvel::files
