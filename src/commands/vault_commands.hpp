// vault_load, vault_save and vault_wipe: the one vault file in the data directory.
#pragma once

#include "commands/dispatcher.hpp"

namespace quorvel {

Command vault_load_command();
Command vault_save_command();
Command vault_wipe_command();

}  // namespace quorvel
