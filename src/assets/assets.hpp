// The page as the host serves it: embedded files looked up by path and decompressed on
// request, each with its media type, under the content policy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::assets {

struct Asset {
  std::string mime_type;
  std::string body;
};

// The file at `path` (with or without a leading "/"; "" and "/" mean the start page), or
// nothing when no embedded file has that path.
std::optional<Asset> load(std::string_view path);

// The media type served for a path, chosen by its extension.
std::string mime_type(std::string_view path);

// The content policy as served: the policy text with the bridge's hash added to script-src and
// `style_nonce` to style-src. With a nonce present, browsers ignore 'unsafe-inline' for style
// attributes, so `style="..."` in markup has no effect while the style object still works.
std::string served_policy(std::string_view style_nonce);

// A fresh random nonce for one launch.
std::string new_nonce();

}  // namespace quorvel::assets
