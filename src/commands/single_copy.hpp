// One running copy of the program per data folder (see files/folder_lock.hpp for why).
//
// The process holds the lock of its data folder from start-up when the folder exists then, and
// otherwise from the moment a vault command first finds it (a save creates it and locks it before
// it writes). The lock is the process's own, like the folder it guards: one per process.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel {

struct SingleCopy {
  std::string refusal;  // when not empty: print it and exit non-zero
};

// At start-up: takes the lock of the data folder the commands will use, when it exists. A second
// copy on the same folder gets a plain refusal. Anything else that keeps the lock from being
// taken (an unknown data folder, no rights) is left to the vault commands to report.
SingleCopy claim_data_directory();

// Before a vault command touches `dir`: makes sure this process holds the lock of the folder the
// path names now. With `create`, the folder is made first (with its parents, durably); without,
// a folder that does not exist needs no lock, since it holds no vault. Throws CommandError
// `prefix` + "another copy of Quorvel is using this data folder" when another process holds the
// lock, or `prefix` + the system's reason when the folder cannot be made or locked.
void hold_data_folder(const std::filesystem::path& dir, std::string_view prefix, bool create);

}  // namespace quorvel
