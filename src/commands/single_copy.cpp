#include "commands/single_copy.hpp"

#include "commands/command.hpp"
#include "commands/data_dir.hpp"
#include "files/file_error.hpp"

namespace quorvel {

// The program otherwise reads its environment only while answering commands. This is the one
// read at start-up, and it only keys the lock: the commands still resolve the folder afresh, and
// nothing is created in it. A process's environment does not change under it, so the folder the
// lock names is the folder the commands will use.
SingleCopy claim_data_directory() {
  std::filesystem::path dir;
  try {
    dir = data_directory();
  } catch (const CommandError&) {
    return {};
  }
  try {
    auto lock = files::InstanceLock::acquire(dir, files::InstanceLock::default_lock_folder());
    if (!lock) return {std::nullopt, files::InstanceLock::already_running_message(dir)};
    return {std::move(lock), {}};
  } catch (const files::FileError& e) {
    return {std::nullopt, std::string("error while running Quorvel: ") + e.what()};
  }
}

}  // namespace quorvel
