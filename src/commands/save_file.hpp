// save_file: a file the user hands out, through the "Save as" dialog or into the program's
// folder of the user's documents.
#pragma once

#include "commands/dispatcher.hpp"
#include "commands/save_dialog.hpp"

namespace quorvel {

Command save_file_command(Runtime& runtime, SaveDialog& dialog);

}  // namespace quorvel
