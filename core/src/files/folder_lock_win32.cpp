// One running copy per data folder on Windows: see folder_lock.hpp.
#include <windows.h>

#include "folder_lock.hpp"

namespace quorvel::files {
namespace {

// The file stays behind after the lock is released, so its presence says nothing about a running
// copy; only the byte-range lock counts.
constexpr const char* kLockFile = "quorvel.lock";

// The volume serial number and both halves of the file index must agree. If either handle cannot
// be queried, the two count as different.
bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

// CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. A failed open comes back as an
// invalid handle for the caller to test.
win32::UniqueHandle open_folder(const std::filesystem::path& folder, DWORD sharing) {
  return win32::UniqueHandle(CreateFileW(win32::long_path(folder).c_str(), FILE_READ_ATTRIBUTES,
                                         sharing, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

std::optional<FolderLock> FolderLock::acquire(const std::filesystem::path& folder,
                                              std::string_view error_prefix) {
  win32::UniqueHandle dir = open_folder(folder, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!dir.valid()) win32::fail(error_prefix, GetLastError());
  // Not a folder (a file at the name opens too with these flags).
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(dir.get(), &info)) win32::fail(error_prefix, GetLastError());
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    win32::fail(error_prefix, ERROR_DIRECTORY);
  }
  // OPEN_ALWAYS creates the file on the first run and reuses it later. Sharing read and write lets
  // a second copy open it as well and reach LockFileEx, where it gets the quiet refusal instead of
  // a sharing error thrown here.
  win32::UniqueHandle file(CreateFileW(
      win32::long_path(folder / kLockFile).c_str(), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) win32::fail(error_prefix, GetLastError());
  // The zeroed offset and a length of 1 select byte 0. Windows allows a lock past the end of a
  // file, so the file can stay empty.
  OVERLAPPED at{};
  if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD error = GetLastError();
    // Another holder is an expected outcome and returns nothing; both handles close on the way
    // out.
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return std::nullopt;
    win32::fail(error_prefix, error);
  }
  return FolderLock(std::move(dir), std::move(file));
}

// Opens the path afresh and compares it with the handle kept since acquire. A path that no longer
// opens gives false.
bool FolderLock::holds(const std::filesystem::path& folder) const {
  win32::UniqueHandle named =
      open_folder(folder, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  return named.valid() && same_file(folder_.get(), named.get());
}

}  // namespace quorvel::files
