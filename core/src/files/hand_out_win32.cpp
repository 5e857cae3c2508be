// Writing hand-out files on Windows: see hand_out.hpp.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file_error.hpp"
#include "hand_out.hpp"
#include "names.hpp"
#include "win32.hpp"

namespace quorvel::files {
namespace {

using win32::UniqueHandle;

constexpr std::string_view kPrefix = "could not save: ";

struct FileId {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> id_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// The identity of what `path` names (a link itself when `follow` is false), if it can be opened.
std::optional<FileId> id_of(const std::filesystem::path& path, bool follow) {
  UniqueHandle handle(CreateFileW(
      win32::long_path(path).c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr));
  if (!handle.valid()) return std::nullopt;
  return id_of(handle.get());
}

void write_flush_close(UniqueHandle& handle, std::span<const std::uint8_t> bytes, bool flush) {
  DWORD error = win32::write_all(handle.get(), bytes);
  if (error == 0 && flush && !FlushFileBuffers(handle.get())) error = GetLastError();
  const DWORD close_error = handle.close();
  if (error == 0) error = close_error;
  if (error != 0) win32::fail(kPrefix, error);
}

}  // namespace

std::filesystem::path save_new_file(const std::filesystem::path& folder, std::string_view safe_name,
                                    std::span<const std::uint8_t> bytes) {
  if (DWORD error = win32::make_folders(folder)) win32::fail(kPrefix, error);
  const SplitName split = split_extension(safe_name);
  for (int n = 0; n <= kMaxClashNumber; ++n) {
    const std::string name = clash_name(split, n);
    // CREATE_NEW fails on any existing entry, a link included: only a new file is made here.
    UniqueHandle handle(CreateFileW(win32::long_path(folder / name).c_str(), GENERIC_WRITE, 0,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      win32::fail(kPrefix, error);
    }
    write_flush_close(handle, bytes, true);
    return folder / name;
  }
  throw FileError(std::string(kPrefix) + "too many files with this name");
}

bool is_within_folder(const std::filesystem::path& file, const std::filesystem::path& folder) {
  const DWORD attributes = GetFileAttributesW(win32::long_path(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  const std::optional<FileId> target = id_of(folder, true);
  if (!target) return false;
  std::error_code ec;
  std::filesystem::path at = std::filesystem::absolute(file, ec).lexically_normal();
  if (ec) return false;
  while (at.has_relative_path()) {
    at = at.parent_path();
    if (id_of(at, true) == target) return true;
  }
  return false;
}

void write_chosen_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                       std::span<const std::filesystem::path> protect) {
  std::vector<FileId> guarded;
  for (const auto& p : protect) {
    if (auto id = id_of(p, false)) guarded.push_back(*id);
  }
  const auto is_guarded = [&](const std::optional<FileId>& id) {
    return id && std::find(guarded.begin(), guarded.end(), *id) != guarded.end();
  };

  // Opened without truncating and without following a link at the name: nothing may change
  // before the file is known to be an ordinary one that is not protected.
  UniqueHandle handle(CreateFileW(win32::long_path(file).c_str(), GENERIC_WRITE, 0, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
  if (!handle.valid()) win32::fail(kPrefix, GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) win32::fail(kPrefix, GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    throw FileError(
        std::string(is_guarded(id_of(file, true)) ? kProtectedFileRefusal : kLinkRefusal));
  }
  if (is_guarded(id_of(handle.get()))) throw FileError(std::string(kProtectedFileRefusal));
  if (!SetEndOfFile(handle.get())) win32::fail(kPrefix, GetLastError());
  write_flush_close(handle, bytes, false);
}

}  // namespace quorvel::files
