// How a request on the command channel becomes the body of a call: octets sent as
// "application/octet-stream" stay raw, anything else is read as JSON text. Text that is not JSON
// becomes a discarded value, which holds no arguments, so the command answers as for missing ones;
// so does text with a zero octet in it.
#pragma once

#include <optional>
#include <string_view>

#include "commands/command.hpp"

namespace quorvel {

// Takes the octets; for a JSON body they are wiped once parsed, since a build_tree call carries
// the seed as text.
Body channel_body(std::optional<std::string_view> content_type, Bytes octets);

// Overwrites what a call carried once its handler has taken its own copies.
void wipe_body(Body& body);

}  // namespace quorvel
