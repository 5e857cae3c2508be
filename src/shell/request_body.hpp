// Reading the body of a command-channel request from the stream the web view hands over.
#pragma once

#include <gio/gio.h>

#include <optional>

#include "commands/command.hpp"

namespace quorvel::shell {

// Reads `stream` to its end. Returns nothing when a read fails part way: a body cut short must
// never be taken for the whole one. A missing stream is an empty body. Every buffer used on the
// way is wiped, so that only the returned body holds what was sent (a seed, for build_tree).
std::optional<Bytes> read_request_body(GInputStream* stream);

}  // namespace quorvel::shell
