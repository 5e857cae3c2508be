#include "commands/tree_commands.hpp"

#include "commands/args.hpp"

namespace quorvel {

Command build_tree_command(Runtime& runtime) {
  return {"build_tree", BodyKind::kJson, [&runtime](const Call& call, Respond) {
            Args args("build_tree", call.body);
            const std::string seed_hex = args.text("seedHex");
            const std::uint64_t chain_id = args.u64("chainId");
            const std::uint32_t account = args.u32("account");
            const std::uint32_t generation = args.u32("generation");
            (void)runtime, (void)seed_hex, (void)chain_id, (void)account, (void)generation;
            throw CommandError("the native tree builder is not in this build yet");
          }};
}

Command tree_progress_command() {
  return {"tree_progress", BodyKind::kJson,
          [](const Call&, Respond respond) { respond(Reply::json(0)); }};
}

}  // namespace quorvel
