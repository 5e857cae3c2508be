#include "commands/vault_commands.hpp"

#include "commands/data_dir.hpp"
#include "files/file_error.hpp"
#include "files/vault_store.hpp"

namespace quorvel {
namespace {

// The store's errors already carry their command's prefix and the system's reason.
template <typename Op>
auto file_op(Op op) {
  try {
    return op();
  } catch (const files::FileError& e) {
    throw CommandError(e.what());
  }
}

}  // namespace

// The three vault commands run on the window's thread, one at a time in arrival order, so two
// saves never overlap and the store needs no lock of its own.

Command vault_load_command() {
  return {"vault_load", BodyKind::kJson, [](const Call&, Respond respond) {
            const auto dir = data_directory();
            respond(Reply::bytes(file_op([&] { return files::vault_load(dir); })));
          }};
}

Command vault_save_command() {
  return {"vault_save", BodyKind::kRaw, [](const Call& call, Respond respond) {
            const auto dir = data_directory();
            const Bytes& blob = std::get<Bytes>(call.body);
            file_op([&] { files::vault_save(dir, blob); });
            respond(Reply::json(nullptr));
          }};
}

Command vault_wipe_command() {
  return {"vault_wipe", BodyKind::kJson, [](const Call&, Respond respond) {
            const auto dir = data_directory();
            file_op([&] { files::vault_wipe(dir); });
            respond(Reply::json(nullptr));
          }};
}

}  // namespace quorvel
