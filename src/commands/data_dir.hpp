// Where the vault files live. Resolved afresh for every command that needs it and never
// created here: the first vault save creates it.
#pragma once

#include <filesystem>

namespace quorvel {

// QUORVEL_DATA_DIR when set and not empty, taken unchanged; otherwise the user's data folder
// ($XDG_DATA_HOME, else $HOME/.local/share) joined with the application identifier.
// Throws CommandError("unknown path") when neither can be found.
std::filesystem::path data_directory();

}  // namespace quorvel
