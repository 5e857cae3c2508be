/*
 * Assembles the table of commands the host can run and, separately, the list of names the
 * capability list grants. A command being in the table does not put its name in the second list,
 * which comes from the configuration alone.
 */
#include "commands/commands.hpp"

#include "app_config.hpp"
#include "commands/app_flags.hpp"
#include "commands/save_file.hpp"
#ifndef _WIN32
#include "commands/tpm_command.hpp"
#endif
#include "commands/tree_commands.hpp"
#include "commands/vault_commands.hpp"
#include "commands/witness_command.hpp"

namespace quorvel {

std::vector<Command> host_commands(Runtime& runtime, SaveDialog& dialog, Notice& notice,
                                   std::string executable_sha256) {
  std::vector<Command> commands;
  commands.push_back({"app_flags", BodyKind::kJson,
                      [fingerprint = std::move(executable_sha256)](const Call&, Respond respond) {
                        respond(Reply::json(app_flags(fingerprint)));
                      }});
  commands.push_back(build_tree_command(runtime));
  commands.push_back(tree_progress_command());
  // The returned vector lives until the loop ends, so its elements can be moved out.
  for (Command& vault : vault_commands(notice)) commands.push_back(std::move(vault));
  commands.push_back(save_file_command(runtime, dialog));
  commands.push_back(vault_witness_command());
#ifndef _WIN32
  // tpm2-tss speaks to the Linux kernel's TPM device; Windows would reach its TPM through TBS.
  commands.push_back(tpm_counter_command(runtime));
#endif
  return commands;
}

std::vector<std::string> allowed_commands() {
  std::vector<std::string> names;
  for (const auto& capability : config::kCapabilities) {
    // A capability without a command name grants no command and is skipped.
    if (!capability.command.empty()) names.emplace_back(capability.command);
  }
  return names;
}

}  // namespace quorvel
