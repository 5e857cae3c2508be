// The user's folders on Linux: see data_dir.hpp.
#include <glib.h>

#include <cstdlib>
#include <string>

#include "app_config.hpp"
#include "commands/command.hpp"
#include "commands/data_dir.hpp"

namespace quorvel {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::filesystem::path data_directory() {
  if (std::string dir = env("QUORVEL_DATA_DIR"); !dir.empty()) return dir;
  // A relative XDG_DATA_HOME is invalid and must be ignored.
  if (std::string xdg = env("XDG_DATA_HOME"); !xdg.empty() && xdg.front() == '/') {
    return std::filesystem::path(xdg) / config::kIdentifier;
  }
  if (std::string home = env("HOME"); !home.empty() && home.front() == '/') {
    return std::filesystem::path(home) / ".local" / "share" / config::kIdentifier;
  }
  throw CommandError("unknown path");
}

std::filesystem::path witness_directory() {
  // A relative XDG_STATE_HOME is invalid and must be ignored, as for XDG_DATA_HOME.
  if (std::string xdg = env("XDG_STATE_HOME"); !xdg.empty() && xdg.front() == '/') {
    return std::filesystem::path(xdg) / config::kIdentifier;
  }
  if (std::string home = env("HOME"); !home.empty() && home.front() == '/') {
    return std::filesystem::path(home) / ".local" / "state" / config::kIdentifier;
  }
  throw CommandError("unknown path");
}

std::filesystem::path documents_directory() {
  // The user may have moved the folder since the last save; GLib caches it otherwise. Runs on the
  // window's thread, where GTK reads the same cache.
  g_reload_user_special_dirs_cache();
  if (const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) {
    if (docs[0] == '/') return docs;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / "Documents";
  }
  throw CommandError("unknown path");
}

}  // namespace quorvel
