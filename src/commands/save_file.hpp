// save_file: a file the user hands out, through the "Save as" dialog or into the program's
// folder of the user's documents.
#pragma once

#include <filesystem>
#include <functional>

#include "commands/dispatcher.hpp"
#include "commands/save_dialog.hpp"

namespace quorvel {

// The user's documents folder: the system's documents folder of the user (XDG user dirs), else
// $HOME/Documents. Throws CommandError("unknown path") when neither is known. Looked up afresh
// on every call.
std::filesystem::path documents_directory();

// `documents` finds the documents folder; tests give their own.
Command save_file_command(Runtime& runtime, SaveDialog& dialog,
                          std::function<std::filesystem::path()> documents = documents_directory);

}  // namespace quorvel
