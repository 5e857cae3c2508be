#include "shell/request_body.hpp"

#include <string.h>

namespace quorvel::shell {

std::optional<Bytes> read_request_body(GInputStream* stream) {
  Bytes body;
  if (stream == nullptr) return body;
  guint8 chunk[65536];
  bool whole = true;
  for (;;) {
    GError* error = nullptr;
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, &error);
    if (n < 0) {
      g_clear_error(&error);
      whole = false;
      break;
    }
    if (n == 0) break;
    body.insert(body.end(), chunk, chunk + n);
  }
  explicit_bzero(chunk, sizeof chunk);
  if (whole) return body;
  explicit_bzero(body.data(), body.size());
  return std::nullopt;
}

}  // namespace quorvel::shell
