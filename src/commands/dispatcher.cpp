/*
 * Looks the call's name up in the command table, then among the granted names, and runs the
 * handler on the caller's thread. Each refusal is answered through respond and returns early, so
 * an unknown name and a forbidden one give different texts.
 */
#include "commands/dispatcher.hpp"

#include <algorithm>

namespace quorvel {

Dispatcher::Dispatcher(std::vector<Command> commands, std::vector<std::string> allowed)
    : commands_(std::move(commands)), allowed_(std::move(allowed)) {}

const Command* Dispatcher::find(std::string_view name) const {
  auto it = std::find_if(commands_.begin(), commands_.end(),
                         [&](const Command& c) { return c.name == name; });
  return it == commands_.end() ? nullptr : &*it;
}

void Dispatcher::dispatch(const Call& call, Respond respond) const {
  const Command* command = find(call.name);
  if (command == nullptr) {
    respond(Reply::error("Command " + call.name + " not found"));
    return;
  }
  if (std::find(allowed_.begin(), allowed_.end(), call.name) == allowed_.end()) {
    respond(Reply::error("Command " + call.name + " not allowed by ACL"));
    return;
  }
  // A JSON command gets no such check, so its handler must deal with a binary body itself.
  if (command->body == BodyKind::kRaw && !std::holds_alternative<Bytes>(call.body)) {
    respond(Reply::error("expected a binary body"));
    return;
  }
  try {
    // Passed as a copy, because the catch blocks below still need respond.
    command->run(call, respond);
  } catch (const CommandError& e) {
    respond(Reply::error(e.text()));
  } catch (const std::exception& e) {
    // Handlers turn their own failures into texts; this keeps anything else from escaping into
    // the event loop.
    respond(Reply::error(e.what()));
  }
}

}  // namespace quorvel
