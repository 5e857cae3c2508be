// The two origins the web view reaches: the page's own (embedded files under the content
// policy) and the command channel (POSTs dispatched to the host's commands).
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "commands/dispatcher.hpp"

namespace quorvel::shell {

struct SchemeState {
  const Dispatcher* dispatcher;
  std::string policy;  // the content policy as served for this launch
};

void register_schemes(WebKitWebContext* context, SchemeState* state);

}  // namespace quorvel::shell
