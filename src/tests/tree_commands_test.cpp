// build_tree and tree_progress through the dispatcher, with the build on a thread of its own as
// in the host: the wire against the tree made on @noble/hashes, progress read while the build
// runs, and the texts of refused seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include "commands/commands.hpp"
#include "test_support.hpp"
#include "tree.hpp"

namespace quorvel {
namespace {

// Runs blocking work on a thread of its own, like the host's pool, and answers from there.
class ThreadRuntime : public Runtime {
 public:
  // Destroying a `std::thread` that is still joinable ends the program, so each one is joined
  // first.
  ~ThreadRuntime() override {
    for (auto& t : threads_) t.join();
  }
  // `work` and `done` are moved into the thread, which then owns them, and `done` is called on
  // that thread. `threads_` has no lock, so calls must come from one thread at a time.
  void run_blocking(std::function<Reply()> work, Respond done) override {
    threads_.emplace_back([work = std::move(work), done = std::move(done)] {
      // An exception that leaves a thread's function ends the program, so a `CommandError` becomes
      // an error reply here.
      try {
        done(work());
      } catch (const CommandError& e) {
        done(Reply::error(e.text()));
      }
    });
  }

 private:
  std::vector<std::thread> threads_;
};

// The file is parsed on the first call and kept until the program ends, so the returned reference
// stays valid. An index past the last tree throws.
const Json& fixture_tree(std::size_t i) {
  static const Json vectors = [] {
    std::ifstream in(QUORVEL_FIXTURES_DIR "/tree-vectors.json");
    return Json::parse(in);
  }();
  return vectors["trees"].at(i);
}

// The caller must keep `at + size` within `bytes`; nothing here checks it. An octet 0xa7 gives "a"
// from the shift and "7" from the mask.
std::string hex_of(const Bytes& bytes, std::size_t at, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "0x";
  for (std::size_t i = at; i < at + size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// The seed text is a separate argument so that a test can spell it differently while the other
// values stay those of the vector.
Json build_args(const Json& c, const std::string& seed_text) {
  Json args = Json::object();
  args["seedHex"] = seed_text;
  args["chainId"] = c["chainId"];
  args["account"] = c["account"];
  args["generation"] = c["generation"];
  return args;
}

TEST(TreeCommands, BuildAnswersTheWireWhileProgressKeepsAnswering) {
  ThreadRuntime runtime;
  testing::FakeDialog dialog;
  testing::FakeNotice notice;
  const Dispatcher dispatcher(host_commands(runtime, dialog, notice), allowed_commands());
  // Account and generation 4,294,967,295: the widest accepted.
  const Json& c = fixture_tree(4);
  // 4294967295 is 2^32 - 1. The check stops the test if the fixture's order changes and entry 4 is
  // no longer this case.
  ASSERT_EQ(c["account"], 4294967295u);

  // Set on the build's thread and waited for on this one; the future carries the reply across
  // without further locking.
  std::promise<Reply> answer;
  std::future<Reply> result = answer.get_future();
  dispatcher.dispatch(Call{"build_tree", build_args(c, c["seedHex"]), {}},
                      [&](Reply reply) { answer.set_value(std::move(reply)); });

  std::vector<std::uint64_t> seen;
  // The body runs before the first wait, so `seen` has at least one entry even when the build ends
  // at once, and `max_element` below has something to point to.
  do {
    // `call` gives an error reply when no answer comes synchronously, so this also shows that
    // progress does not wait for the build.
    const Reply progress = testing::call(dispatcher, Call{"tree_progress", Json::object(), {}});
    ASSERT_EQ(progress.kind(), Reply::Kind::kJson);
    seen.push_back(progress.json_value().get<std::uint64_t>());
  } while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready);

  const Reply reply = result.get();
  ASSERT_EQ(reply.kind(), Reply::Kind::kBytes) << reply.error_text();
  const Bytes& wire = reply.octets();
  // 65568 is 64 + 2047 * 32: the root and `pubSeed`, then room for 2047 hashes of 32 octets.
  ASSERT_EQ(wire.size(), 65568u);
  EXPECT_EQ(hex_of(wire, 0, 32), c["root"]);
  EXPECT_EQ(hex_of(wire, 32, 32), c["pubSeed"]);
  // The keys are leaf numbers as decimal text. Leaf 3, for example, starts at 64 + 96 = 160.
  for (const auto& [leaf, hash] : c["leaves"].items()) {
    EXPECT_EQ(hex_of(wire, 64 + 32 * std::stoul(leaf), 32), hash) << "leaf " << leaf;
  }

  // Equal neighbours count as sorted, so two polls may see the same number, but a step back fails.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_LE(*std::max_element(seen.begin(), seen.end()), 1024u);
  // The count stays at its final value after the build instead of returning to zero.
  const Reply after = testing::call(dispatcher, Call{"tree_progress", Json::object(), {}});
  EXPECT_EQ(after.json_value(), 1024);
}

// Runs blocking work at once, on the caller's thread.
class InlineRuntime : public Runtime {
 public:
  void run_blocking(std::function<Reply()> work, Respond done) override { done(work()); }
};

// Holds blocking work without running it: the time between a build's acceptance and its start.
class HeldRuntime : public Runtime {
 public:
  // Drops both arguments, so neither the work nor the reply callback is ever called.
  void run_blocking(std::function<Reply()>, Respond) override {}
};

// The first build runs to its end and leaves progress at 1024. The second one's work is dropped,
// so a reset placed inside that work could not give the 0 expected here; it has to happen when the
// call is accepted.
TEST(TreeCommands, ASecondBuildReadsFromZeroBeforeItsWorkStarts) {
  InlineRuntime runtime;
  testing::FakeDialog dialog;
  testing::FakeNotice notice;
  const Dispatcher first(host_commands(runtime, dialog, notice), allowed_commands());
  const Json& c = fixture_tree(0);
  ASSERT_EQ(testing::call(first, Call{"build_tree", build_args(c, c["seedHex"]), {}}).kind(),
            Reply::Kind::kBytes);
  ASSERT_EQ(testing::call(first, Call{"tree_progress", Json::object(), {}}).json_value(), 1024);

  HeldRuntime held;
  const Dispatcher second(host_commands(held, dialog, notice), allowed_commands());
  second.dispatch(Call{"build_tree", build_args(c, c["seedHex"]), {}}, [](Reply) {});
  EXPECT_EQ(testing::call(second, Call{"tree_progress", Json::object(), {}}).json_value(), 0);
}

TEST(TreeCommands, SeedTexts) {
  // The shared double, unlike the `InlineRuntime` above, turns a `CommandError` from the work into
  // an error reply.
  testing::InlineRuntime runtime;
  testing::FakeDialog dialog;
  testing::FakeNotice notice;
  const Dispatcher dispatcher(host_commands(runtime, dialog, notice), allowed_commands());
  const Json& c = fixture_tree(0);
  const std::string digits = c["seedHex"];
  // Upper-cased before "0x" is put in front, because the prefix itself must stay lower case: "0X"
  // is among the refused texts.
  std::string upper = digits;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);

  // Prefix and upper-case digits build the same tree as the page's plain lower-case text.
  const Reply built =
      testing::call(dispatcher, Call{"build_tree", build_args(c, "0x" + upper), {}});
  ASSERT_EQ(built.kind(), Reply::Kind::kBytes) << built.error_text();
  EXPECT_EQ(hex_of(built.octets(), 0, 32), c["root"]);

  // Text that is not whole octets of hexadecimal is "bad hex": an upper-case X, or an odd 63
  // digits. Well-formed text of another length gets the length message: 62 digits are 31 bytes, 66
  // are 33, and "0x" alone is none.
  const std::pair<std::string, const char*> refused[] = {
      {"0X" + digits, "bad hex"},
      {digits.substr(1), "bad hex"},
      {digits.substr(2), "the seed must be 32 bytes"},
      {digits + "ab", "the seed must be 32 bytes"},
      {"0x", "the seed must be 32 bytes"},
      {"", "the seed must be 32 bytes"},
  };
  for (const auto& [text, error] : refused) {
    const Reply reply = testing::call(dispatcher, Call{"build_tree", build_args(c, text), {}});
    EXPECT_EQ(reply.error_text(), error) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace quorvel
