// File-system kinds on Windows: see file_system.hpp. Windows names the file system of a volume
// ("NTFS", "ReFS", "FAT32", "exFAT"); a network share (SMB, WebDAV, a mapped drive) passes locks
// on only as far as its server cares to, and is the one kind counted as not sharing them.
#include <windows.h>

#include "file_system.hpp"
#include "win32.hpp"

namespace quorvel::files {
namespace {

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

std::optional<FileSystemKind> file_system_of(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path at = std::filesystem::absolute(folder, ec).lexically_normal();
  if (ec) return std::nullopt;
  // The nearest folder that exists (the data folder may not yet).
  while (GetFileAttributesW(win32::long_path(at).c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (!win32::is_absent(GetLastError()) || !at.has_relative_path()) return std::nullopt;
    at = at.parent_path();
  }
  wchar_t volume[MAX_PATH + 1];
  if (!GetVolumePathNameW(at.c_str(), volume, MAX_PATH + 1)) return std::nullopt;
  wchar_t name[MAX_PATH + 1] = L"";
  if (!GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)) {
    return std::nullopt;
  }
  const bool remote = GetDriveTypeW(volume) == DRIVE_REMOTE;
  std::string kind = utf8(name);
  if (kind.empty()) kind = "unknown";
  return FileSystemKind{remote ? kind + " (network)" : kind, !remote};
}

namespace {

// The attributes of what `path` names, through links when `follow`; nothing when it cannot be
// examined.
std::optional<DWORD> attributes_of(const std::filesystem::path& path, bool follow) {
  const std::wstring name = win32::long_path(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  if (!follow || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return attributes;
  win32::UniqueHandle target(CreateFileW(
      name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!target.valid() || !GetFileInformationByHandle(target.get(), &info)) return std::nullopt;
  return info.dwFileAttributes;
}

}  // namespace

bool entry_exists(const std::filesystem::path& path, bool follow) {
  return attributes_of(path, follow).has_value();
}

bool folder_exists(const std::filesystem::path& path) {
  const auto attributes = attributes_of(path, true);
  return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace quorvel::files
