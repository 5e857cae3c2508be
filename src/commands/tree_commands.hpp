// build_tree and tree_progress: the native key-tree builder behind the command surface.
#pragma once

#include "commands/dispatcher.hpp"

namespace quorvel {

Command build_tree_command(Runtime& runtime);
Command tree_progress_command();

}  // namespace quorvel
