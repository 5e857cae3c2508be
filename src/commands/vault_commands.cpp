#include "commands/vault_commands.hpp"

#include "commands/data_dir.hpp"

namespace quorvel {

Command vault_load_command() {
  return {"vault_load", BodyKind::kJson, [](const Call&, Respond) {
            data_directory();
            throw CommandError("could not read the vault: not in this build yet");
          }};
}

Command vault_save_command() {
  return {"vault_save", BodyKind::kRaw, [](const Call&, Respond) {
            data_directory();
            throw CommandError("could not save the vault: not in this build yet");
          }};
}

Command vault_wipe_command() {
  return {"vault_wipe", BodyKind::kJson, [](const Call&, Respond) {
            data_directory();
            throw CommandError("could not wipe the vault: not in this build yet");
          }};
}

}  // namespace quorvel
