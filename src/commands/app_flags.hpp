// The start-up flags the page reads when it boots: demo run, demo seed, version, platform and
// data directory, in that member order.
#pragma once

#include "commands/command.hpp"

namespace quorvel {

// Throws CommandError with the data directory's error when it cannot be resolved.
Json app_flags();

}  // namespace quorvel
