// Routes a call to its command: the name selects the handler, the capability list decides
// whether the page may run it, and a raw-body command refuses a JSON body. Nothing runs before
// these checks pass. A handler answers through its Respond exactly once; a CommandError it
// throws becomes the call's error text.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"

namespace quorvel {

enum class BodyKind { kJson, kRaw };

struct Command {
  std::string name;
  BodyKind body;
  std::function<void(const Call&, Respond)> run;
};

class Dispatcher {
 public:
  // `allowed` holds the names of the commands that the capability list grants.
  Dispatcher(std::vector<Command> commands, std::vector<std::string> allowed);

  void dispatch(const Call& call, Respond respond) const;

 private:
  const Command* find(std::string_view name) const;

  std::vector<Command> commands_;
  std::vector<std::string> allowed_;
};

}  // namespace quorvel
