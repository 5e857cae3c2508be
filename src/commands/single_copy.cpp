#include "commands/single_copy.hpp"

#include <optional>

#include "commands/command.hpp"
#include "commands/data_dir.hpp"
#include "files/file_error.hpp"
#include "files/file_system.hpp"
#include "files/folder_lock.hpp"
#ifdef _WIN32
#include "files/win32.hpp"
#else
#include "files/fd.hpp"
#endif

namespace quorvel {
namespace {

// Creates `dir` with its parents; the system's reason when that fails.
std::optional<std::string> make_folders(const std::filesystem::path& dir) {
#ifdef _WIN32
  if (unsigned long error = files::win32::make_folders(dir)) return files::win32::reason(error);
#else
  if (int error = files::make_folders(dir)) return files::os_reason(error);
#endif
  return std::nullopt;
}

std::optional<files::FolderLock>& held_lock() {
  static std::optional<files::FolderLock> lock;
  return lock;
}

}  // namespace

// The program otherwise reads its environment only while answering commands. This is the one
// read at start-up, and it only finds the folder to lock: the commands still resolve the folder
// afresh, and nothing is created. A process's environment does not change under it, so the folder
// locked here is the folder the commands will use.
SingleCopy claim_data_directory() {
  std::filesystem::path dir;
  try {
    dir = data_directory();
    if (!files::folder_exists(dir)) return {};
    auto lock = files::FolderLock::acquire(dir, "");
    if (!lock) return {files::FolderLock::already_running_message(dir)};
    held_lock() = std::move(lock);
  } catch (const std::exception&) {
    // Reported by the first vault command that needs the folder.
  }
  return {};
}

void hold_data_folder(const std::filesystem::path& dir, std::string_view prefix, bool create) {
  auto& held = held_lock();
  if (held && held->holds(dir)) return;
  if (create) {
    if (auto reason = make_folders(dir)) throw CommandError(std::string(prefix) + *reason);
  } else {
    if (!files::entry_exists(dir, true)) return;
  }
  std::optional<files::FolderLock> lock;
  try {
    lock = files::FolderLock::acquire(dir, prefix);
  } catch (const files::FileError& e) {
    throw CommandError(e.what());
  }
  if (!lock) {
    throw CommandError(std::string(prefix) + "another copy of Quorvel is using this data folder");
  }
  held = std::move(lock);
}

}  // namespace quorvel
