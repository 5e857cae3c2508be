/*
 * Turns one vault_witness call into one operation on the witness store. The handler takes the id
 * and op from the headers and rejects bad ones before load or swap is called, then runs the
 * operation to its end on the calling thread and responds once.
 */
#include "commands/witness_command.hpp"

#include <optional>
#include <string>
#include <variant>

#include "commands/data_dir.hpp"
#include "files/file_error.hpp"
#include "files/witness_store.hpp"

namespace quorvel {
namespace {

// A missing header reads as an empty string, so with a valid id an absent op ends as "bad op".
std::string header(const Call& call, std::string_view name) {
  auto it = call.headers.find(name);
  return it == call.headers.end() ? std::string() : it->second;
}

Reply load(const std::string& id) {
  files::LoadedWitness loaded = files::witness_load(witness_directory(), id);
  Reply reply = Reply::bytes(std::move(loaded.bytes));
  reply.set_header(kWitnessStateHeader, files::witness_state_name(loaded.state));
  if (!loaded.reason.empty()) reply.set_header(kWitnessReasonHeader, loaded.reason);
  return reply;
}

Reply swap(const Call& call, const std::string& id) {
  // Null when the body holds anything but raw bytes, so such a swap is refused before the store is
  // called.
  const Bytes* record = std::get_if<Bytes>(&call.body);
  if (record == nullptr) throw CommandError("expected a binary body");
  files::witness_swap(witness_directory(), id, *record, header(call, "x-witness-expect"));
  return Reply::json(nullptr);
}

}  // namespace

// Declared with JSON arguments so that a load may come with no body at all; a swap checks for its
// raw body itself.
Command vault_witness_command() {
  return {"vault_witness", BodyKind::kJson, [](const Call& call, Respond respond) {
            const std::string id = header(call, "x-witness-id");
            const std::string op = header(call, "x-witness-op");
            if (!files::is_witness_id(id)) throw CommandError("could not use the witness: bad id");
            if (op != "load" && op != "swap") {
              throw CommandError("could not use the witness: bad op");
            }
            // Filled inside the try but sent after it, so an exception thrown while responding is
            // not caught here as a store failure.
            std::optional<Reply> reply;
            try {
              reply = op == "load" ? load(id) : swap(call, id);
            } catch (const files::FileError& e) {
              throw CommandError(e.what());
            }
            respond(std::move(*reply));
          }};
}

}  // namespace quorvel
