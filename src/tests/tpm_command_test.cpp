// tpm_counter through the dispatcher: the request checks, and the answers of a real software TPM
// (swtpm, started here) and of none.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "commands/commands.hpp"
#include "swtpm.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

using tpm::testing::Swtpm;

// Keeps the blocking work so that a test sees it was handed over, then runs it.
class HeldRuntime : public Runtime {
 public:
  // Stores the pair without running it, so a command that did its work directly would leave `held`
  // empty, which is what `handed_over` in `run` reads.
  void run_blocking(std::function<Reply()> work, Respond done) override {
    held.emplace_back(std::move(work), std::move(done));
  }
  // Runs the work in order of arrival on the test's own thread. There is no catch, so an exception
  // from the work reaches the test. A `done` must not hand over new work here, as growing `held`
  // would invalidate the loop.
  void run_all() {
    for (auto& [work, done] : held) done(work());
    held.clear();
  }
  std::vector<std::pair<std::function<Reply()>, Respond>> held;
};

// The index stays text and is not checked, so malformed ones reach the command as written.
Headers counter(const std::string& op, const std::string& index) {
  return {{"x-tpm-op", op}, {"x-tpm-index", index}};
}

class TpmCommand : public ::testing::Test {
 protected:
  // Runs after a failed or skipped test too, so one test's TPM address does not leak into the
  // next.
  void TearDown() override { ::unsetenv("QUORVEL_TPM"); }

  // The call's reply, after its blocking work (if any) ran.
  std::string run(Body body, Headers headers) {
    std::optional<Reply> reply;
    // The callback writes to the local `reply` by reference, which holds because `run_all`
    // finishes before this function returns.
    dispatcher.dispatch(Call{"tpm_counter", std::move(body), std::move(headers)},
                        [&](Reply r) { reply = std::move(r); });
    // Has to be read before `run_all`, which empties `held`.
    handed_over = !runtime.held.empty();
    runtime.run_all();
    if (!reply) return "<no reply>";
    if (reply->kind() == Reply::Kind::kError) return "error: " + reply->error_text();
    return reply->json_value().dump();
  }

  HeldRuntime runtime;
  testing::FakeDialog dialog;
  testing::FakeNotice notice;
  // Built from the three doubles above, so they must stay declared before it; they are also
  // destroyed after it.
  Dispatcher dispatcher{host_commands(runtime, dialog, notice), allowed_commands()};
  bool handed_over = false;
  // 32 octets is the accepted length; the cases below refuse 31 and 33.
  const Bytes auth = Bytes(32, 0x5c);
};

TEST_F(TpmCommand, RefusesABadIndexOpOrAuthorisationBeforeReachingTheTpm) {
  const std::string bad_index = "error: could not use the TPM counter: bad index";
  const std::string bad_op = "error: could not use the TPM counter: bad op";
  const std::string bad_auth = "error: could not use the TPM counter: bad authorisation";
  // The range cases sit right at the limits: 00ffffff is one below 01000000, and 01400000 is one
  // above 013fffff. "+1000000" and "0x100000" are eight characters long, so a check of length
  // alone would let them through.
  const struct {
    const char* label;
    Body body;
    Headers headers;
    std::string result;
  } cases[] = {
      {"no index", auth, {{"x-tpm-op", "read"}}, bad_index},
      {"below the owner range", auth, counter("read", "00ffffff"), bad_index},
      {"above the owner range", auth, counter("read", "01400000"), bad_index},
      {"upper case", auth, counter("read", "0100000A"), bad_index},
      {"seven digits", auth, counter("read", "1000000"), bad_index},
      {"nine digits", auth, counter("read", "010000000"), bad_index},
      {"sign", auth, counter("read", "+1000000"), bad_index},
      {"0x", auth, counter("read", "0x100000"), bad_index},
      {"no op", auth, {{"x-tpm-index", "01000000"}}, bad_op},
      {"READ", auth, counter("READ", "01000000"), bad_op},
      {"define", auth, counter("define", "01000000"), bad_op},
      {"31 octets", Bytes(31, 1), counter("increment", "01000000"), bad_auth},
      {"33 octets", Bytes(33, 1), counter("increment", "01000000"), bad_auth},
      {"none", Bytes{}, counter("read", "013fffff"), bad_auth},
      {"JSON", Json::object(), counter("read", "01000000"), bad_auth},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.body, c.headers), c.result) << c.label;
    // The error text alone would not show this: the refusal came before any work was queued for
    // the TPM.
    EXPECT_FALSE(handed_over) << c.label;
  }
}

TEST_F(TpmCommand, WithoutATpmTheAnswerSaysAbsent) {
  ::setenv("QUORVEL_TPM", tpm::testing::closed_port_tcti().c_str(), 1);
  const Json answer = Json::parse(run(auth, counter("increment", "01000000")));
  EXPECT_TRUE(handed_over) << "the TPM was reached on the window's thread";
  EXPECT_EQ(answer["state"], "absent");
  EXPECT_TRUE(answer["reason"].get<std::string>().starts_with("cannot reach the TPM: "));
  // Just `state` and `reason`: an absent TPM must not come with a counter value.
  EXPECT_EQ(answer.size(), 2u);

  ::setenv("QUORVEL_TPM", "device:/nonexistent/tpmrm0", 1);
  // Comparing the dumped text also fixes the order of the keys, `state` before `reason`.
  EXPECT_EQ(run(auth, counter("read", "01000000")),
            R"({"state":"absent","reason":"no TPM device at /nonexistent/tpmrm0"})");
}

TEST_F(TpmCommand, AnswersTheCountersValueAsDecimalText) {
  if (!Swtpm::available()) {
    // With the variable at exactly "1" a missing swtpm fails the test, so a run meant to cover
    // everything cannot pass by skipping. Another value, such as "true", still skips.
    if (const char* all = std::getenv("QUORVEL_REQUIRE_ALL"); all && std::string(all) == "1") {
      FAIL() << "swtpm is not installed";
    }
    GTEST_SKIP() << "swtpm is not installed";
  }
  Swtpm swtpm;
  ::setenv("QUORVEL_TPM", swtpm.tcti().c_str(), 1);
  // Reading an index nobody has incremented answers `undefined` rather than zero; the increment
  // after it is what brings the counter into being.
  EXPECT_EQ(run(auth, counter("read", "013bcdef")), R"({"state":"undefined"})");
  const Json first = Json::parse(run(auth, counter("increment", "013bcdef")));
  // Stops here on failure, because the next line needs `value` to be present as a JSON string.
  ASSERT_EQ(first["state"], "ok") << first.dump();
  const std::string value = first["value"];
  // Needed before the digit check, which an empty text would pass as well.
  ASSERT_FALSE(value.empty());
  EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(first.size(), 2u);
  // The same text as the increment's answer, so a read does not advance the counter.
  EXPECT_EQ(run(auth, counter("read", "013bcdef")), first.dump());
  // An authorisation other than the one the index was made with gives a `foreign` state, not an
  // error reply, and no value.
  const Json foreign = Json::parse(run(Bytes(32, 0x5d), counter("read", "013bcdef")));
  EXPECT_EQ(foreign.dump(),
            R"({"state":"foreign","reason":"the index does not take this seed's authorisation"})");
}

}  // namespace
}  // namespace quorvel
