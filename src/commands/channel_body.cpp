#include "commands/channel_body.hpp"

#include <string.h>

namespace quorvel {
namespace {

void wipe(Bytes& bytes) { explicit_bzero(bytes.data(), bytes.size()); }

void wipe(Json& json) {
  if (json.is_string()) {
    auto& text = json.get_ref<std::string&>();
    explicit_bzero(text.data(), text.size());
  } else if (json.is_structured()) {
    for (auto& item : json) wipe(item);
  }
}

}  // namespace

Body channel_body(std::optional<std::string_view> content_type, Bytes octets) {
  if (content_type == "application/octet-stream") return octets;
  Json json = Json::parse(octets.begin(), octets.end(), nullptr, false);
  wipe(octets);
  return json;
}

void wipe_body(Body& body) {
  std::visit([](auto& carried) { wipe(carried); }, body);
}

}  // namespace quorvel
