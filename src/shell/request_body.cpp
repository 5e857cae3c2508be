/*
 * Collects a stream into one buffer, blocking on chunks of up to 64 KiB until the stream ends or a
 * read fails.
 */
#include "shell/request_body.hpp"

#include <string.h>

#include <algorithm>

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
    // Grown by hand, so that an outgrown buffer is wiped before it goes back to the heap.
    const auto got = static_cast<std::size_t>(n);
    if (body.size() + got > body.capacity()) {
      Bytes grown;
      // At least doubling keeps the copies few: with full chunks of 65536 the capacity asked for
      // goes from 65536 to 131072, and the third chunk, needing 196608, makes it 262144.
      grown.reserve(std::max(2 * body.capacity(), body.size() + got));
      grown.assign(body.begin(), body.end());
      if (!body.empty()) explicit_bzero(body.data(), body.size());
      body.swap(grown);
    }
    body.insert(body.end(), chunk, chunk + got);
  }
  explicit_bzero(chunk, sizeof chunk);
  if (whole) return body;
  if (!body.empty()) explicit_bzero(body.data(), body.size());
  return std::nullopt;
}

}  // namespace quorvel::shell
