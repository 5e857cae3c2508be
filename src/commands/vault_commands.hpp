// vault_load, vault_save and vault_wipe: the one vault file in the data directory.
//
// The three commands share what this process last saw of the current vault file (the mark every
// save is checked against, files/vault_store.hpp) and run strictly one at a time in arrival order,
// even while a load waits for the user to read the message about a damaged vault file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/notice.hpp"

namespace quorvel {

// The three commands, in the order vault_load, vault_save, vault_wipe. `notice` tells the user
// when a load had to fall back on the backup file.
std::vector<Command> vault_commands(Notice& notice);

// The title and the message shown when the backup file, last written at `backup_time_ms`
// (milliseconds since 1970), stands in for a damaged vault file. The time is given in local time.
inline constexpr const char* kDamagedVaultTitle = "Damaged vault file";
std::string damaged_vault_message(std::int64_t backup_time_ms);

}  // namespace quorvel
