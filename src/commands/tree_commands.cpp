#include "commands/tree_commands.hpp"

#include <memory>

#include "commands/args.hpp"
#include "keccak.hpp"
#include "tree.hpp"

namespace quorvel {

Command build_tree_command(Runtime& runtime) {
  return {"build_tree", BodyKind::kJson, [&runtime](const Call& call, Respond respond) {
            Args args("build_tree", call.body);
            // The seed text last: once it is copied out, nothing can fail before it is wiped.
            const std::uint64_t chain_id = args.u64("chainId");
            const std::uint32_t account = args.u32("account");
            const std::uint32_t generation = args.u32("generation");
            std::string seed_hex = args.text("seedHex");

            // The request owns the only decoded copy of the seed and wipes it when the build
            // is done with it; the text form is wiped here either way.
            auto request = std::make_shared<tree::BuildRequest>();
            try {
              tree::parse_seed_hex(seed_hex, request->seed);
            } catch (const tree::TreeError& e) {
              keccak::wipe(seed_hex.data(), seed_hex.size());
              throw CommandError(e.what());
            }
            keccak::wipe(seed_hex.data(), seed_hex.size());
            request->chain_id = chain_id;
            request->account = account;
            request->generation = generation;

            // The hashing runs on the runtime's pool for blocking work, never on the window's
            // thread, so tree_progress keeps answering while it runs. The counter starts afresh
            // here, as the build is accepted: a poll before the pool starts it must not read the
            // last build's full count.
            tree::reset_progress();
            runtime.run_blocking(
                [request]() -> Reply {
                  try {
                    return Reply::bytes(tree::build_tree(*request));
                  } catch (const tree::TreeError& e) {
                    throw CommandError(e.what());
                  }
                },
                std::move(respond));
          }};
}

Command tree_progress_command() {
  return {"tree_progress", BodyKind::kJson,
          [](const Call&, Respond respond) { respond(Reply::json(tree::progress())); }};
}

}  // namespace quorvel
