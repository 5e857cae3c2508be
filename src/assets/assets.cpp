/*
 * Finds a page file in the table compiled into the executable, unpacks it and pairs it with a
 * media type taken from its extension. The same code builds the content policy text and the random
 * nonce for it; the caller passes the nonce in, as nothing is kept between calls.
 */
#include "assets/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <random>

#include "app_config.hpp"
#include "assets/embedded_files.hpp"

namespace quorvel::assets {

std::optional<Asset> load(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // Replaced before the search, so the media type also comes from the start page's own name.
  if (path.empty()) path = config::kStartPage;
  for (const EmbeddedFile& file : embedded_files()) {
    if (file.path != path) continue;
    Asset asset{mime_type(path), std::string(file.original_size, '\0')};
    // Goes in as the room available and comes out as the octets written. An output shorter than
    // the recorded size is refused just like a failed decompression.
    size_t size = asset.body.size();
    if (BrotliDecoderDecompress(file.size, file.data, &size,
                                reinterpret_cast<uint8_t*>(asset.body.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != file.original_size) {
      return std::nullopt;
    }
    return asset;
  }
  return std::nullopt;
}

std::string mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [ext, type] : kTypes) {
    // The length test keeps the subtraction from wrapping around. The comparison is
    // case-sensitive, so "a.JS" gets the fallback type.
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) {
      return std::string(type);
    }
  }
  return "application/octet-stream";
}

std::string served_policy(std::string_view style_nonce) {
  std::string policy;
  for (const auto& directive : config::kPolicyDirectives) {
    if (!policy.empty()) policy += "; ";
    policy.append(directive.name).append(" ").append(directive.sources);
    if (directive.name == "script-src") policy.append(" ").append(config::kBridgeScriptHash);
    if (directive.name == "style-src") policy.append(" 'nonce-").append(style_nonce).append("'");
  }
  return policy;
}

std::string new_nonce() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device device;
  std::string nonce;
  // Each draw gives its low four bits as one digit, so 32 digits carry 128 bits.
  for (int i = 0; i < 32; ++i) nonce.push_back(kDigits[device() & 15]);
  return nonce;
}

}  // namespace quorvel::assets
