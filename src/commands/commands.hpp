// The host's commands and the names the capability list allows.
#pragma once

#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/notice.hpp"
#include "commands/save_dialog.hpp"

namespace quorvel {

// `executable_sha256` is handed to `app_flags` (see app_flags.hpp).
std::vector<Command> host_commands(Runtime& runtime, SaveDialog& dialog, Notice& notice,
                                   std::string executable_sha256 = {});

// The commands granted by the compiled-in capability list, in its order.
std::vector<std::string> allowed_commands();

}  // namespace quorvel
