// The seed text a build_tree call carries is overwritten in every buffer the host frees on its
// way, from the request body through the JSON reader and the argument checks to the build, and so
// is the TPM counter's auth value of a tpm_counter call: this program replaces the global operator
// new and delete and searches each block freed meanwhile for any eight octets of the secret or
// sixteen characters of its text.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "commands/channel_body.hpp"
#include "commands/commands.hpp"
#include "test_support.hpp"

namespace {

std::atomic<bool> watching{false};
std::atomic<int> freed_with_seed{0};
std::string seed_text;  // lower-case hexadecimal, as the page sends it
std::string seed_octets;

bool holds_piece(const char* block, std::size_t size, const std::string& secret, std::size_t n) {
  for (std::size_t i = 0; i + n <= secret.size(); ++i) {
    if (memmem(block, size, secret.data() + i, n) != nullptr) return true;
  }
  return false;
}

void inspect(void* p) {
  if (p == nullptr || !watching.load()) return;
  watching = false;  // the search itself allocates nothing, but keep it out of its own way
  const auto* block = static_cast<const char*>(p);
  const std::size_t size = malloc_usable_size(p);
  if (holds_piece(block, size, seed_text, 16) || holds_piece(block, size, seed_octets, 8)) {
    ++freed_with_seed;
  }
  watching = true;
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  inspect(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  inspect(p);
  std::free(p);
}

namespace quorvel {
namespace {

TEST(SeedText, EveryBufferFreedOnItsWayIsWiped) {
  seed_text = "4f1c9a2be07d3865c1aa0f3e92d6b7c45e8f10a2b3c4d5e6f708192a3b4c5d6e";
  for (std::size_t i = 0; i < 64; i += 2) {
    seed_octets.push_back(static_cast<char>(std::stoi(seed_text.substr(i, 2), nullptr, 16)));
  }
  testing::InlineRuntime runtime;
  testing::FakeDialog dialog;
  testing::FakeNotice notice;
  const Dispatcher dispatcher(host_commands(runtime, dialog, notice), allowed_commands());

  // A build with the arguments in the page's order and in another, and a call refused for
  // another argument after the seed text was read.
  const std::string seed = R"("seedHex":")" + seed_text + R"(")";
  for (const std::string& text : {"{" + seed + R"(,"chainId":4663,"account":0,"generation":0})",
                                  R"({"chainId":4663,"account":0,"generation":0,)" + seed + "}",
                                  "{" + seed + R"(,"chainId":4663,"account":-1,"generation":0})"}) {
    SCOPED_TRACE(text);
    const bool valid = text.find("-1") == std::string::npos;
    Bytes sent(text.begin(), text.end());
    std::optional<Reply> answer;
    freed_with_seed = 0;
    watching = true;
    {
      Call call{"build_tree", channel_body("application/json", std::move(sent)), {}};
      dispatcher.dispatch(call, [&](Reply reply) { answer = std::move(reply); });
      wipe_body(call.body);
    }
    watching = false;
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->kind() == Reply::Kind::kBytes ? answer->octets().size() : 0,
              valid ? 65568u : 0u);
    EXPECT_EQ(freed_with_seed.load(), 0) << "buffers freed with a piece of the seed in them";
  }
}

TEST(TpmAuth, EveryBufferFreedOnItsWayIsWiped) {
  seed_text.clear();
  seed_octets.clear();
  for (int i = 0; i < 32; ++i) seed_octets.push_back(static_cast<char>(0x91 + 5 * i));
  // No TPM there: the call goes all the way to the attempt to reach it.
  ::setenv("QUORVEL_TPM", "device:/nonexistent/tpmrm0", 1);
  testing::InlineRuntime runtime;
  testing::FakeDialog dialog;
  testing::FakeNotice notice;
  const Dispatcher dispatcher(host_commands(runtime, dialog, notice), allowed_commands());
  for (const char* op : {"increment", "read", "bad"}) {
    SCOPED_TRACE(op);
    std::optional<Reply> answer;
    freed_with_seed = 0;
    watching = true;
    {
      Call call{
          "tpm_counter",
          channel_body("application/octet-stream", Bytes(seed_octets.begin(), seed_octets.end())),
          {{"x-tpm-op", op}, {"x-tpm-index", "01000000"}}};
      dispatcher.dispatch(call, [&](Reply reply) { answer = std::move(reply); });
      wipe_body(call.body);
    }
    watching = false;
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->kind(), std::string(op) == "bad" ? Reply::Kind::kError : Reply::Kind::kJson);
    EXPECT_EQ(freed_with_seed.load(), 0) << "buffers freed with a piece of the auth value in them";
  }
  ::unsetenv("QUORVEL_TPM");
}

}  // namespace
}  // namespace quorvel
