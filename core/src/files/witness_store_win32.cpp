// The rollback witness store on Windows: the same records, steps and promise as
// witness_store.cpp (see witness_store.hpp), on Win32 calls. Windows cannot lock a folder, so
// the swaps of every running copy take a byte-range lock (LockFileEx) of "witness.lock" in the
// witness folder instead; the system drops it when a process ends in any way.
#include <windows.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "file_error.hpp"
#include "win32.hpp"
#include "witness_rules.hpp"
#include "witness_store.hpp"

namespace quorvel::files {
namespace {

using namespace witness;
using win32::UniqueHandle;

constexpr const char* kLockFile = "witness.lock";

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

LoadedWitness unreadable(std::string reason) {
  return {WitnessState::kUnreadable, {}, std::move(reason)};
}

// Reads the record at `file`. Never throws: whatever is there is a record, missing, or
// unreadable.
LoadedWitness read_record(const std::filesystem::path& file) {
  const DWORD attributes = GetFileAttributesW(win32::long_path(file).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (win32::is_absent(error)) return {};
    return unreadable(lower(win32::reason(error)));
  }
  // A link at the name is not the record, wherever it points.
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    return unreadable("not a regular file");
  }
  UniqueHandle handle = win32::open_for_reading(file);
  if (!handle.valid()) {
    const DWORD error = GetLastError();
    if (win32::is_absent(error)) return {};
    return unreadable(lower(win32::reason(error)));
  }
  LoadedWitness found{WitnessState::kPresent, {}, {}};
  if (DWORD error = win32::read_up_to(handle.get(), kWitnessMaxSize + 1, found.bytes)) {
    return unreadable(lower(win32::reason(error)));
  }
  if (found.bytes.size() > kWitnessMaxSize) {
    return unreadable("larger than " + std::to_string(kWitnessMaxSize) + " octets");
  }
  return found;
}

// Takes the exclusive lock of the witness folder, waiting at most `wait` for another holder; the
// lock lasts as long as the returned handle.
UniqueHandle lock_folder(const std::filesystem::path& folder, std::chrono::milliseconds wait) {
  UniqueHandle file(CreateFileW(win32::long_path(folder / kLockFile).c_str(),
                                GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) win32::fail(kSavePrefix, GetLastError());
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    OVERLAPPED at{};
    if (LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      return file;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) win32::fail(kSavePrefix, error);
    if (std::chrono::steady_clock::now() >= until) {
      throw FileError(std::string(kSavePrefix) + std::string(kLockedByAnother));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

LoadedWitness witness_load(const std::filesystem::path& folder, std::string_view id) {
  check_id(id);
  const DWORD attributes = GetFileAttributesW(win32::long_path(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (win32::is_absent(error)) return {};
    win32::fail(kReadPrefix, error);
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) win32::fail(kReadPrefix, ERROR_DIRECTORY);
  return read_record(folder / record_name(id));
}

void witness_swap(const std::filesystem::path& folder, std::string_view id,
                  std::span<const std::uint8_t> bytes, std::string_view expected,
                  std::chrono::milliseconds lock_wait) {
  check_swap(id, bytes, expected);
  if (DWORD error = win32::make_folders(folder)) win32::fail(kSavePrefix, error);
  const UniqueHandle lock = lock_folder(folder, lock_wait);

  const std::string name = record_name(id);
  if (witness_expectation(read_record(folder / name)) != expected) {
    throw FileError(std::string(kSavePrefix) + "the witness changed since it was read");
  }
  win32::TempFile fresh(folder, name + ".tmp", kSavePrefix);
  if (!fresh.created()) win32::fail(kSavePrefix, fresh.error());
  if (DWORD error = fresh.write_durably(bytes)) win32::fail(kSavePrefix, error);
  if (DWORD error = fresh.rename_to(name)) win32::fail(kSavePrefix, error);
}

}  // namespace quorvel::files
