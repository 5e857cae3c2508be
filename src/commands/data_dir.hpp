// Where the vault files and the rollback witness live. Resolved afresh for every command that
// needs them and never created here: the first save creates each folder.
#pragma once

#include <filesystem>

namespace quorvel {

// QUORVEL_DATA_DIR when set and not empty, taken unchanged; otherwise the user's data folder
// ($XDG_DATA_HOME, else $HOME/.local/share) joined with the application identifier.
// Throws CommandError("unknown path") when neither can be found.
std::filesystem::path data_directory();

// The witness folder, outside every data folder and never moved by QUORVEL_DATA_DIR: the user's
// state folder ($XDG_STATE_HOME, else $HOME/.local/state) joined with the application identifier.
// Throws CommandError("unknown path") when neither can be found.
std::filesystem::path witness_directory();

}  // namespace quorvel
