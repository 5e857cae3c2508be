// Blocking work on GLib's worker threads, with replies handed back to the main loop.
#pragma once

#include "commands/command.hpp"

namespace quorvel::shell {

class GlibRuntime : public Runtime {
 public:
  void run_blocking(std::function<Reply()> work, Respond done) override;
};

}  // namespace quorvel::shell
