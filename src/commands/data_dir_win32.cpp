// The user's folders on Windows: see data_dir.hpp. Environment and known folders are read as
// UTF-16, so a folder named in any script, or longer than 260 characters, arrives unchanged.
#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "app_config.hpp"
#include "commands/command.hpp"
#include "commands/data_dir.hpp"

namespace quorvel {
namespace {

// The variable's value; empty when it is not set.
std::wstring env(const wchar_t* name) {
  std::wstring value;
  for (DWORD size = 256;;) {
    value.resize(size);
    const DWORD needed = GetEnvironmentVariableW(name, value.data(), size);
    if (needed == 0) return {};  // not set, or set to the empty text
    if (needed < size) {
      value.resize(needed);
      return value;
    }
    size = needed;  // too small: `needed` counts the closing zero
  }
}

std::filesystem::path known_folder(const KNOWNFOLDERID& id) {
  wchar_t* text = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &text);
  std::filesystem::path folder;
  if (SUCCEEDED(result) && text != nullptr) folder = text;
  CoTaskMemFree(text);  // allocated even when the call fails
  if (folder.empty() || !folder.is_absolute()) throw CommandError("unknown path");
  return folder;
}

std::filesystem::path identifier() {
  const std::string_view id = config::kIdentifier;
  return std::u8string(id.begin(), id.end());
}

}  // namespace

std::filesystem::path data_directory() {
  if (std::wstring dir = env(L"QUORVEL_DATA_DIR"); !dir.empty()) return dir;
  return known_folder(FOLDERID_RoamingAppData) / identifier();
}

std::filesystem::path witness_directory() {
  // A relative folder is ignored, as on Linux.
  if (std::filesystem::path xdg = env(L"XDG_STATE_HOME"); xdg.is_absolute()) {
    return xdg / identifier();
  }
  return known_folder(FOLDERID_LocalAppData) / identifier();
}

std::filesystem::path documents_directory() { return known_folder(FOLDERID_Documents); }

}  // namespace quorvel
