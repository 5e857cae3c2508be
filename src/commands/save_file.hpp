// save_file: a file the user hands out, through the "Save as" dialog or into the program's
// folder of the user's documents.
#pragma once

#include <filesystem>
#include <functional>

#include "commands/data_dir.hpp"
#include "commands/dispatcher.hpp"
#include "commands/save_dialog.hpp"

namespace quorvel {

// `documents` finds the documents folder; tests give their own.
Command save_file_command(Runtime& runtime, SaveDialog& dialog,
                          std::function<std::filesystem::path()> documents = documents_directory);

}  // namespace quorvel
