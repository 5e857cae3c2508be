// Helpers of the Windows command tests: a scratch folder and environment variables in UTF-16.
#pragma once

#include <stdlib.h>
#include <windows.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quorvel::testing {

// A fresh folder under the temporary folder, removed with everything in it afterwards.
class Scratch {
 public:
  Scratch() {
    static int counter = 0;
    path = std::filesystem::temp_directory_path() /
           (L"quorvel-cmd-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter));
    std::filesystem::create_directories(path);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(long_form(path), ec);
  }
  // The "\\?\" form the standard library needs for paths past 260 characters.
  static std::filesystem::path long_form(const std::filesystem::path& p) {
    return L"\\\\?\\" + std::filesystem::absolute(p).wstring();
  }
  std::filesystem::path path;
};

// The variable's value, or nothing when it is not set.
inline std::optional<std::wstring> get_env(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value ? std::optional<std::wstring>(value) : std::nullopt;
}

// Sets (through the C runtime, which passes it on to the process's environment block) or clears
// environment variables for one test and puts the old values back after it.
class ScopedEnv {
 public:
  void set(const wchar_t* name, std::optional<std::wstring> value) {
    if (!saved_.count(name)) saved_[name] = get_env(name);
    _wputenv_s(name, value.value_or(L"").c_str());  // the empty text clears it
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) _wputenv_s(name.c_str(), value.value_or(L"").c_str());
  }

 private:
  std::map<std::wstring, std::optional<std::wstring>> saved_;
};

// Names in other scripts (Latin, Greek, CJK, an emoji outside the BMP), and a chain of folders
// well past 260 characters.
inline const std::wstring kOtherScripts =
    L"K\u00e4ytt\u00e4j\u00e4 \u03b1\u03b2 \u6570\u636e \U0001F511";
inline std::filesystem::path deep_below(std::filesystem::path folder) {
  for (int i = 0; i < 8; ++i) folder /= std::wstring(40, static_cast<wchar_t>(L'a' + i));
  return folder;
}

}  // namespace quorvel::testing
