// The file commands through the dispatcher on Win32 folders and files, as the Linux suite drives
// them (../files_commands_test.cpp): the vault and the witness in folders named in other scripts
// and longer than 260 characters, the start-up flags, a second copy on the data folder, the
// "Save as" answer in UTF-8, and the bad places a user meets, each one sentence with nothing lost.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "commands/app_flags.hpp"
#include "commands/commands.hpp"
#include "commands/save_file.hpp"
#include "commands/vault_commands.hpp"
#include "files/folder_lock.hpp"
#include "test_support.hpp"
#include "win32_test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::deep_below;
using testing::kOtherScripts;
using testing::Scratch;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The long form lets this open files past 260 characters, and binary mode keeps Windows from
// translating line ends. A file that cannot be opened gives empty `Bytes`, not an error, so
// compare with content that is not empty.
Bytes file_bytes(const fs::path& p) {
  std::ifstream in(Scratch::long_form(p), std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Puts the three kinds of reply into one text. Octets appear as a count alone, so tests that care
// about content compare `octets()`. An empty bytes reply is "bytes: 0", distinct from the JSON
// "null" of a finished save.
std::string text_of(const Reply& r) {
  if (r.kind() == Reply::Kind::kError) return std::string("error: ").append(r.error_text());
  if (r.kind() == Reply::Kind::kBytes)
    return std::string("bytes: ").append(std::to_string(r.octets().size()));
  return r.json_value().dump();
}

// The text of a path as the commands give it: UTF-8.
std::string utf8(const fs::path& p) {
  // `u8string` avoids the ANSI code page that `string()` uses on Windows, which cannot hold all of
  // the scripts used here.
  const std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

const std::string kWitnessId = "00112233445566778899aabbccddeeff";

// Without `expect` the header is left out altogether. That differs from passing "none", which is
// sent and makes a swap succeed just when no witness exists yet.
Headers witness(const std::string& op, std::optional<std::string> expect = std::nullopt) {
  Headers headers = {{"x-witness-id", kWitnessId}, {"x-witness-op", op}};
  if (expect) headers["x-witness-expect"] = *expect;
  return headers;
}

// Member order matters: `docs` is built from `scratch`, and `dispatcher` from the doubles.
// Destruction runs backwards, so the dispatcher goes first, then the environment is put back, and
// `scratch` removes its folders last.
class FileCommandsWin32 : public ::testing::Test {
 protected:
  Scratch scratch;
  testing::ScopedEnv env;
  testing::InlineRuntime runtime;
  testing::FakeDialog dialog;
  testing::FakeNotice notice;
  fs::path docs = scratch.path / L"Dokumentit \u6587\u6863";
  Dispatcher dispatcher{[&] {
                          // Swaps in a `save_file` command whose documents folder is `docs`, so
                          // the tests do not write into the user's own. The match is by name, and
                          // the lambda reads `docs` when it is called.
                          auto commands = host_commands(runtime, dialog, notice);
                          for (auto& c : commands) {
                            if (c.name == "save_file") {
                              c = save_file_command(runtime, dialog, [this] { return docs; });
                            }
                          }
                          return commands;
                        }(),
                        allowed_commands()};

  // Names both folders inside `scratch` but does not create them; the tests that check a folder is
  // absent depend on that.
  void SetUp() override {
    use_data(scratch.path / "data");
    env.set(L"XDG_STATE_HOME", (scratch.path / "state").wstring());  // never the user's own
  }
  // Tests call this midway without rebuilding the dispatcher, so they rely on the commands looking
  // the variable up again.
  void use_data(const fs::path& data) { env.set(L"QUORVEL_DATA_DIR", data.wstring()); }

  Reply run(const std::string& name, Body body, Headers headers = {}) {
    return call(dispatcher, Call{name, std::move(body), std::move(headers)});
  }
};

TEST_F(FileCommandsWin32, TheVaultLivesInFoldersOfAnyScriptAndLength) {
  // Eight folders of 40 letters, each with a separator, add 328 characters to the path. `deep`
  // lies inside the first folder of the loop, and its own last folder does not exist until the
  // second round saves there.
  const fs::path deep = deep_below(scratch.path / kOtherScripts);
  for (const fs::path& data : {scratch.path / kOtherScripts, deep}) {
    use_data(data);
    const Bytes first = bytes_of("TAVUVLT1 first"), second = bytes_of("TAVUVLT1 second");
    // A missing folder reads as an empty vault, not as an error.
    EXPECT_EQ(text_of(run("vault_load", Json::object())), "bytes: 0");
    // Has to come before the first save, which does create the folder.
    EXPECT_FALSE(fs::exists(Scratch::long_form(data))) << "a load created the data folder";
    EXPECT_EQ(text_of(run("vault_save", first)), "null");
    EXPECT_EQ(text_of(run("vault_save", second)), "null");
    EXPECT_EQ(run("vault_load", Json::object()).octets(), second);
    EXPECT_EQ(file_bytes(data / "vault.tavu"), second);
    // The second save moved the first one's content into the backup instead of discarding it.
    EXPECT_EQ(file_bytes(data / "vault.tavu.bak"), first);
    EXPECT_EQ(app_flags()["data_dir"], utf8(data));
    EXPECT_EQ(text_of(run("vault_wipe", Json::object())), "null");
    // Empty again although a backup existed, so a load after a wipe does not bring the older vault
    // back.
    EXPECT_EQ(text_of(run("vault_load", Json::object())), "bytes: 0");
  }
}

// Nothing here creates the folder beforehand, so `app_flags` has to answer for one that may not
// exist yet.
TEST_F(FileCommandsWin32, TheFlagsNameWindowsAndTheDataFoldersVolume) {
  use_data(scratch.path / kOtherScripts);
  const Json flags = app_flags();
  EXPECT_EQ(flags["platform"], "windows");
  EXPECT_EQ(flags["data_dir"], utf8(scratch.path / kOtherScripts));
  // The file system's name depends on the machine's disk, so the test settles for its being text.
  EXPECT_TRUE(flags["data_dir_fs"].is_string()) << flags.dump();
  EXPECT_EQ(flags["data_dir_shared_locks"], true);  // a local disk
}

TEST_F(FileCommandsWin32, AnotherCopyOnTheDataFolderKeepsTheVaultCommandsOut) {
  const fs::path data = scratch.path / kOtherScripts;
  fs::create_directories(data);
  {
    // Another copy's lock: a second handle's byte-range lock is refused even within a process.
    auto other = files::FolderLock::acquire(data, "");
    // Without this lock the refusals below would prove nothing, so the test stops. `other` lets go
    // at the end of the block, and the same save then succeeds.
    ASSERT_TRUE(other);
    use_data(data);
    EXPECT_EQ(text_of(run("vault_save", bytes_of("TAVUVLT1 x"))),
              "error: could not save the vault: another copy of Quorvel is using this data "
              "folder");
    EXPECT_EQ(text_of(run("vault_load", Json::object())),
              "error: could not read the vault: another copy of Quorvel is using this data "
              "folder");
    // The refused save must not have left a vault file behind.
    EXPECT_FALSE(fs::exists(data / "vault.tavu"));
  }
  EXPECT_EQ(text_of(run("vault_save", bytes_of("TAVUVLT1 x"))), "null");
  // The lock outlasts the call that took it: the save has returned, yet a second handle is still
  // refused.
  EXPECT_FALSE(files::FolderLock::acquire(data, "")) << "the commands hold the folder now";
}

TEST_F(FileCommandsWin32, BadPlacesFailWithOneSentenceAndNothingLost) {
  // A data folder that is a file.
  const fs::path file = scratch.path / "a file";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // command runs.
  std::ofstream(file) << "mine";
  use_data(file);
  const std::string saved = text_of(run("vault_save", bytes_of("TAVUVLT1 x")));
  EXPECT_TRUE(saved.starts_with("error: could not save the vault: ")) << saved;
  // Messages from Windows commonly end in a line break, which must not reach the user's sentence.
  EXPECT_EQ(saved.find('\n'), std::string::npos) << saved;
  EXPECT_EQ(file_bytes(file), bytes_of("mine"));

  // A read-only vault.
  const fs::path data = scratch.path / "data";
  use_data(data);
  EXPECT_EQ(text_of(run("vault_save", bytes_of("TAVUVLT1 kept"))), "null");
  // If the attribute were not set, the next save would succeed and the checks after it would mean
  // nothing.
  ASSERT_TRUE(SetFileAttributesW((data / "vault.tavu").c_str(), FILE_ATTRIBUTE_READONLY));
  const std::string refused = text_of(run("vault_save", bytes_of("TAVUVLT1 lost")));
  EXPECT_TRUE(refused.starts_with("error: could not save the vault: ")) << refused;
  EXPECT_EQ(file_bytes(data / "vault.tavu"), bytes_of("TAVUVLT1 kept"));
  // The refusal also leaves the vault readable, with the content of the last save that succeeded.
  EXPECT_EQ(run("vault_load", Json::object()).octets(), bytes_of("TAVUVLT1 kept"));
  // `DeleteFileW` refuses a read-only file, so the attribute is cleared before `Scratch` removes
  // the folder.
  SetFileAttributesW((data / "vault.tavu").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FileCommandsWin32, TheWitnessGoesToTheStateFolderInAnyScriptAndLength) {
  const fs::path deep = deep_below(scratch.path / kOtherScripts);
  for (const fs::path& state : {scratch.path / kOtherScripts, deep}) {
    env.set(L"XDG_STATE_HOME", state.wstring());
    // A missing witness is a state in the headers, not an error. Comparing the whole map also
    // rules out further headers.
    EXPECT_EQ(run("vault_witness", Json::object(), witness("load")).headers(),
              (Headers{{"x-witness-state", "missing"}}));
    EXPECT_EQ(text_of(run("vault_witness", bytes_of("first"), witness("swap", "none"))), "null");
    const Reply present = run("vault_witness", Bytes{}, witness("load"));
    EXPECT_EQ(present.octets(), bytes_of("first"));
    // The same swap that worked a moment ago is now refused, because "none" no longer matches what
    // is stored. This keeps a caller with an outdated view from overwriting a newer witness.
    EXPECT_EQ(text_of(run("vault_witness", bytes_of("again"), witness("swap", "none"))),
              "error: could not save the witness: the witness changed since it was read");
    EXPECT_EQ(file_bytes(state / "app.quorvel.signer" / ("witness-" + kWitnessId)),
              bytes_of("first"));
  }
  // `SetUp` named this folder without creating it, so its existence would mean that a witness call
  // had written there.
  EXPECT_FALSE(fs::exists(scratch.path / "data")) << "the witness went into the data folder";
}

TEST_F(FileCommandsWin32, SaveFileWritesWhereTheUserChoseInAnyScript) {
  const Headers documents = {{"x-file-name", "tavu-card.json"}, {"x-save-mode", "documents"}};
  const Reply first = run("save_file", bytes_of("one"), documents);
  // The reply is a JSON string, in which each backslash is doubled: C:\a is written "C:\\a".
  // Dumping the expected path applies the same escapes.
  EXPECT_EQ(text_of(first), Json(utf8(docs / "Quorvel" / "tavu-card.json")).dump());
  EXPECT_EQ(file_bytes(docs / "Quorvel" / "tavu-card.json"), bytes_of("one"));
  // A name already taken gets a number before its extension, so the earlier file is not
  // overwritten.
  EXPECT_EQ(text_of(run("save_file", bytes_of("two"), documents)),
            Json(utf8(docs / "Quorvel" / "tavu-card-1.json")).dump());

  // The dialog answers in UTF-8.
  const fs::path chosen = scratch.path / (kOtherScripts + L".json");
  // The calls from here on leave out `x-save-mode`, so the path comes from the dialog's prepared
  // choice and not from `docs`.
  dialog.choice = utf8(chosen);
  EXPECT_EQ(text_of(run("save_file", bytes_of("three"), {{"x-file-name", "x.json"}})),
            Json(utf8(chosen)).dump());
  EXPECT_EQ(file_bytes(chosen), bytes_of("three"));

  // Never into the data folder, whatever name the dialog gives.
  EXPECT_EQ(text_of(run("vault_save", bytes_of("TAVUVLT1 v"))), "null");
  // Aims at the vault file itself, saved just before so that there is content to lose; the last
  // check shows it unchanged.
  dialog.choice = utf8(scratch.path / "data" / "vault.tavu");
  const std::string refused = text_of(run("save_file", bytes_of("x"), {{"x-file-name", "x"}}));
  EXPECT_TRUE(refused.starts_with("error: could not save: that folder holds the vault")) << refused;
  EXPECT_EQ(file_bytes(scratch.path / "data" / "vault.tavu"), bytes_of("TAVUVLT1 v"));
}

TEST(DamagedVaultMessageWin32, GivesTheBackupsLocalTime) {
  // Noon UTC on 15 January 2026 is that day in every time zone.
  const std::string text = damaged_vault_message(1768478400000);
  // `regex_match` has to cover the whole text, so an added or missing sentence fails. The hour is
  // left open because it depends on the machine's time zone.
  EXPECT_TRUE(std::regex_match(
      text, std::regex("The vault file was damaged\\. Quorvel opened the backup from 15 January "
                       "2026 at \\d\\d:00:00\\. The last key used after that may show as unused; "
                       "Quorvel will skip it\\.")))
      << text;
  // The argument is in milliseconds, so -1000 is one second before 1970. A negative time is
  // reported as unknown instead of as a date in 1969.
  EXPECT_NE(damaged_vault_message(-1000).find("from an unknown time."), std::string::npos);
}

}  // namespace
}  // namespace quorvel
