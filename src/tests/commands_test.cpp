/*
 * Checks the outer edge of the command layer: which names the dispatcher lets through, and what
 * text comes back when a body or an argument has the wrong shape. Calls go through a Dispatcher
 * built from the host's commands and the allowed list, with test doubles passed in for the
 * runtime, the dialog and the notice. The error strings are mostly compared whole, so a change of
 * wording in the command layer has to be repeated here.
 */
#include "commands/commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "test_support.hpp"

namespace quorvel {
namespace {

using testing::call;

class CommandSurface : public ::testing::Test {
 protected:
  testing::InlineRuntime runtime;
  testing::FakeDialog dialog;
  testing::FakeNotice notice;
  // Members are constructed in the order they are declared, and host_commands takes the three
  // objects above, so this has to stay below them.
  Dispatcher dispatcher{host_commands(runtime, dialog, notice), allowed_commands()};

  // Folds a reply into one string: the error text, or "<ok>" for a JSON or binary reply. An
  // unexpected success then shows up as a plain mismatch.
  std::string error_of(const std::string& name, Body body) {
    Reply reply = call(dispatcher, Call{name, std::move(body), {}});
    return reply.kind() == Reply::Kind::kError ? reply.error_text() : "<ok>";
  }
};

TEST_F(CommandSurface, CapabilityListGrantsExactlyTheHostsCommands) {
  std::vector<std::string> allowed = allowed_commands();
  // The vectors are compared element by element, so order counts as well as content: a new command
  // has to be put here at the same place as in allowed_commands().
  std::vector<std::string> expected = {"app_flags",  "build_tree",    "tree_progress",
                                       "vault_load", "vault_save",    "vault_wipe",
                                       "save_file",  "vault_witness", "tpm_counter"};
  EXPECT_EQ(allowed, expected);
  // A registered command that is missing from the list would be answered with the ACL error, as
  // the next test shows, so each one has to be found.
  for (const Command& command : host_commands(runtime, dialog, notice)) {
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), command.name), allowed.end())
        << command.name;
  }
}

TEST_F(CommandSurface, UnknownAndUngrantedCommandsNeverRun) {
  EXPECT_EQ(error_of("nope", Json::object()), "Command nope not found");
  // The name is put into the message as it came, so an empty one leaves two spaces.
  EXPECT_EQ(error_of("", Json::object()), "Command  not found");
  EXPECT_EQ(error_of("APP_FLAGS", Json::object()), "Command APP_FLAGS not found");

  bool ran = false;
  std::vector<Command> commands;
  commands.push_back({"vault_wipe", BodyKind::kJson, [&](const Call&, Respond respond) {
                        ran = true;
                        respond(Reply::json(nullptr));
                      }});
  // vault_wipe is registered here but only app_flags is granted. The name is therefore found and
  // then refused, which gives a different message from an unknown name, and `ran` shows that the
  // refusal comes before the handler.
  Dispatcher limited(std::move(commands), {"app_flags"});
  Reply reply = call(limited, Call{"vault_wipe", Json::object(), {}});
  EXPECT_EQ(reply.error_text(), "Command vault_wipe not allowed by ACL");
  EXPECT_FALSE(ran);
}

TEST_F(CommandSurface, RawBodyCommandsRefuseJson) {
  // The kind of body decides, not its content: a JSON object holding a list of octets is not
  // converted into a binary body.
  for (const char* name : {"vault_save", "save_file"}) {
    EXPECT_EQ(error_of(name, Json::object()), "expected a binary body") << name;
    EXPECT_EQ(error_of(name, Json::parse(R"({"bytes":[84,65]})")), "expected a binary body")
        << name;
  }
}

struct ArgCase {
  const char* args;
  const char* error;  // nullptr: the argument checks pass
};

TEST_F(CommandSurface, BuildTreeDecodesEachArgumentIntoItsType) {
  const std::string seed = std::string(64, 'a');
  // Wraps bare `"key":value` pairs, given without braces, into an object whose seed is 64 hex
  // digits, so that an error can be put down to the numbers alone.
  auto with = [&](const std::string& fields) {
    return R"({"seedHex":")" + seed + R"(",)" + fields + "}";
  };
  // The seed text is decoded last, so that no check can fail after it was copied: a wrong
  // number is reported even when the seed text is wrong too.
  const ArgCase cases[] = {
      {"{}", "command build_tree missing required key chainId"},
      {"[]", "command build_tree missing required key chainId"},
      {R"({"seedHex":"00"})", "command build_tree missing required key chainId"},
      {R"({"seedHex":"00","chainId":1})", "command build_tree missing required key account"},
      {R"({"seedHex":"00","chainId":1,"account":0})",
       "command build_tree missing required key generation"},
      {R"({"chainId":1,"account":0,"generation":0})",
       "command build_tree missing required key seedHex"},
      {R"({"seedHex":5,"chainId":1,"account":-1,"generation":0})",
       "invalid args `account` for command `build_tree`: invalid value: integer `-1`, expected "
       "u32"},
      {R"({"seedHex":5,"chainId":1,"account":0,"generation":0})",
       "invalid args `seedHex` for command `build_tree`: invalid type: integer `5`, expected a "
       "string"},
      {R"({"seedHex":null,"chainId":1,"account":0,"generation":0})",
       "invalid args `seedHex` for command `build_tree`: invalid type: null, expected a string"},
  };
  // The rows fix the order of the checks: chainId, account, generation, then seedHex. `{}` lacks
  // all four and is reported for chainId; an array has no keys and is treated the same way.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of("build_tree", Json::parse(c.args)), c.error) << c.args;
  }

  // Each row spoils one number and leaves the others valid. 18446744073709551616 is 2^64, one more
  // than u64 holds, so it is parsed as a floating point number and reported as a wrong type.
  // 4294967296 is 2^32, which is still an integer to the parser, so for a u32 it is reported as a
  // wrong value.
  const std::pair<std::string, const char*> numbers[] = {
      {R"("chainId":-1,"account":0,"generation":0)",
       "invalid args `chainId` for command `build_tree`: invalid value: integer `-1`, expected "
       "u64"},
      {R"("chainId":1.5,"account":0,"generation":0)",
       "invalid args `chainId` for command `build_tree`: invalid type: floating point `1.5`, "
       "expected u64"},
      {R"("chainId":"4663","account":0,"generation":0)",
       "invalid args `chainId` for command `build_tree`: invalid type: string \"4663\", expected "
       "u64"},
      {R"("chainId":18446744073709551616,"account":0,"generation":0)",
       "invalid args `chainId` for command `build_tree`: invalid type: floating point "
       "`1.8446744073709552e+19`, expected u64"},
      {R"("chainId":4663,"account":4294967296,"generation":0)",
       "invalid args `account` for command `build_tree`: invalid value: integer `4294967296`, "
       "expected u32"},
      {R"("chainId":4663,"account":true,"generation":0)",
       "invalid args `account` for command `build_tree`: invalid type: boolean `true`, expected "
       "u32"},
      {R"("chainId":4663,"account":0,"generation":-3)",
       "invalid args `generation` for command `build_tree`: invalid value: integer `-3`, "
       "expected u32"},
      {R"("chainId":4663,"account":0,"generation":[1])",
       "invalid args `generation` for command `build_tree`: invalid type: sequence, expected "
       "u32"},
      {R"("chainId":4663,"account":0,"generation":{"n":1})",
       "invalid args `generation` for command `build_tree`: invalid type: map, expected u32"},
  };
  for (const auto& [fields, error] : numbers) {
    EXPECT_EQ(error_of("build_tree", Json::parse(with(fields))), error) << fields;
  }

  // The widest values of each type pass the argument checks.
  const std::string widest =
      with(R"("chainId":18446744073709551615,"account":4294967295,"generation":4294967295)");
  // What happens after the argument checks is left open: the command may succeed or fail for
  // another reason, as long as neither kind of argument error appears.
  const std::string err = error_of("build_tree", Json::parse(widest));
  EXPECT_EQ(err.find("invalid args"), std::string::npos) << err;
  EXPECT_EQ(err.find("missing required key"), std::string::npos) << err;
}

TEST_F(CommandSurface, CommandsWithoutArgumentsIgnoreWhateverIsSent) {
  // A negative number under an unknown key would be refused if it were decoded as an unsigned
  // argument; here it has to go unnoticed.
  Reply progress = call(dispatcher, Call{"tree_progress", Json::parse(R"({"x":-1})"), {}});
  ASSERT_EQ(progress.kind(), Reply::Kind::kJson);
  EXPECT_TRUE(progress.json_value().is_number());

  testing::set_env("QUORVEL_DATA_DIR", "/nonexistent/quorvel-test");
  Reply flags = call(dispatcher, Call{"app_flags", Json::parse("[1,2]"), {}});
  EXPECT_EQ(flags.kind(), Reply::Kind::kJson);
  // The environment belongs to the whole process, so the setting would otherwise reach the tests
  // that run after this one.
  testing::set_env("QUORVEL_DATA_DIR", nullptr);
}

}  // namespace
}  // namespace quorvel
