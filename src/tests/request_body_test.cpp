// Request bodies as the web view streams them: read whole, or refused when a read fails part way.
#include "shell/request_body.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A stream that gives 100 octets, then fails: a body the web view could only deliver in part.
struct CutStream {
  GInputStream parent;
  int reads;
};
struct CutStreamClass {
  GInputStreamClass parent_class;
};
G_DEFINE_TYPE(CutStream, cut_stream, G_TYPE_INPUT_STREAM)

gssize cut_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                       GError** error) {
  auto* self = reinterpret_cast<CutStream*>(stream);
  if (self->reads++ == 0) {
    const gsize n = std::min<gsize>(count, 100);
    std::fill_n(static_cast<char*>(buffer), n, 'x');
    return static_cast<gssize>(n);
  }
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, "the body was cut");
  return -1;
}
void cut_stream_class_init(CutStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = cut_stream_read;
}
void cut_stream_init(CutStream* self) { self->reads = 0; }

TEST(RequestBody, AWholeBodyIsReadAndACutOneIsRefused) {
  using quorvel::Bytes;
  Bytes sent(200000);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 13);
  GInputStream* whole = g_memory_input_stream_new_from_data(sent.data(), sent.size(), nullptr);
  EXPECT_EQ(quorvel::shell::read_request_body(whole), sent);
  g_object_unref(whole);

  auto* cut = G_INPUT_STREAM(g_object_new(cut_stream_get_type(), nullptr));
  EXPECT_EQ(quorvel::shell::read_request_body(cut), std::nullopt);
  g_object_unref(cut);

  EXPECT_EQ(quorvel::shell::read_request_body(nullptr), Bytes{});
}

}  // namespace
