// The vault commands and save_file through the dispatcher, on a real file system, with the dialog
// answered by a test double and blocking work run inline.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "commands/commands.hpp"
#include "commands/data_dir.hpp"
#include "commands/save_file.hpp"
#include "commands/vault_commands.hpp"
#include "files/folder_lock.hpp"
#include "files/witness_store.hpp"
#include "lock_holder.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::call;

// A fresh folder for one test, removed with everything in it when the test ends.
class Scratch {
 public:
  Scratch() {
    // mkdtemp replaces the X characters in place, so it needs a writable string that ends in six
    // of them; it returns a pointer into that same string, which is copied into path before the
    // string goes away.
    std::string pattern = (fs::temp_directory_path() / "quorvel-cmd-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    // With an error code, remove_all reports a failed removal without throwing, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// Sets or clears environment variables for one test and puts the old values back after it.
class ScopedEnv {
 public:
  // A null value clears the variable. The old value is saved on the first call for a name only, so
  // a test may change XDG_STATE_HOME again after SetUp and the value from before the test is still
  // the one put back.
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      // Copied into a string, because the pointer from getenv may no longer be valid once setenv
      // has run.
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() {
    // An entry without a value stands for a variable that was not set, so it is removed again
    // instead of being set to an empty string.
    for (const auto& [name, value] : saved_) {
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// 32 lower case hex digits. The same length in upper case is refused as a bad id further down.
const std::string kWitnessId = "00112233445566778899aabbccddeeff";

// The headers of a vault_witness call for kWitnessId.
Headers witness(const std::string& op, std::optional<std::string> expect = std::nullopt) {
  Headers headers = {{"x-witness-id", kWitnessId}, {"x-witness-op", op}};
  // Without an expectation the header is left out altogether: a load does without it, while a swap
  // is then refused with "bad expectation".
  if (expect) headers["x-witness-expect"] = *expect;
  return headers;
}

// A file that cannot be opened gives no octets, just like an empty one, so a test that cares about
// the difference has to check that the file exists.
Bytes file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives every kind of reply one comparable text. Binary replies show their size only, so content
// has to be compared through octets(); JSON is dumped, so a saved path appears in quotes and an
// empty path as two quotes.
std::string text_of(const Reply& r) {
  if (r.kind() == Reply::Kind::kError) return std::string("error: ").append(r.error_text());
  if (r.kind() == Reply::Kind::kBytes)
    return std::string("bytes: ").append(std::to_string(r.octets().size()));
  return r.json_value().dump();
}

// The order of the members matters: docs is built from scratch.path, and the dispatcher refers to
// the members above it. Destruction runs the other way round, so the environment is put back
// before the scratch folder is removed.
class FileCommands : public ::testing::Test {
 protected:
  Scratch scratch;
  ScopedEnv env;
  testing::InlineRuntime runtime;
  testing::FakeDialog dialog;
  testing::FakeNotice notice;
  fs::path docs = scratch.path / "docs";
  // While this is false, looking up the documents folder throws, as on a system where it cannot be
  // determined.
  bool docs_known = true;
  Dispatcher dispatcher{[&] {
                          auto commands = host_commands(runtime, dialog, notice);
                          // The host's own save_file is replaced by one whose documents folder
                          // lies inside the scratch folder. The lambda reads docs_known and docs
                          // at the time of the call, so a test can change them after the
                          // dispatcher has been built.
                          for (auto& c : commands) {
                            if (c.name == "save_file") {
                              c = save_file_command(runtime, dialog, [this] {
                                if (!docs_known) throw CommandError("unknown path");
                                return docs;
                              });
                            }
                          }
                          return commands;
                        }(),
                        allowed_commands()};

  void SetUp() override {
    // The dispatcher already exists at this point, so the commands have to look up their folders
    // on each call. The tests that change these variables half way depend on that.
    env.set("QUORVEL_DATA_DIR", (scratch.path / "data").c_str());
    // Never the user's own witness folder.
    env.set("XDG_STATE_HOME", (scratch.path / "state").c_str());
  }

  // The type of the body argument selects its kind: Json gives a JSON body, Bytes a raw one.
  Reply run(const std::string& name, Body body, Headers headers = {}) {
    return call(dispatcher, Call{name, std::move(body), std::move(headers)});
  }
  Reply save_file(const std::string& bytes, Headers headers) {
    return run("save_file", bytes_of(bytes), std::move(headers));
  }
};

TEST_F(FileCommands, VaultRoundTripThroughTheCommands) {
  const Bytes blob = bytes_of("TAVUVLT1 the sealed document");
  // A vault that does not exist yet is an empty binary reply and not an error.
  EXPECT_EQ(text_of(run("vault_load", Json::object())), "bytes: 0");
  EXPECT_FALSE(fs::exists(scratch.path / "data")) << "a load created the data folder";
  EXPECT_EQ(text_of(run("vault_save", blob)), "null");
  Reply loaded = run("vault_load", Json::object());
  ASSERT_EQ(loaded.kind(), Reply::Kind::kBytes);
  EXPECT_EQ(loaded.octets(), blob);
  // The eight characters alone, with nothing after them, do not count as a vault, although
  // "TAVUVLT1 x" is accepted elsewhere. Neither this refusal nor the next one may touch the blob
  // already on disk.
  EXPECT_EQ(text_of(run("vault_save", bytes_of("TAVUVLT1"))),
            "error: could not save the vault: not a Quorvel vault");
  EXPECT_EQ(text_of(run("vault_save", Json::object())), "error: expected a binary body");
  EXPECT_EQ(file_bytes(scratch.path / "data" / "vault.tavu"), blob);
  EXPECT_EQ(text_of(run("vault_wipe", Json::object())), "null");
  EXPECT_EQ(text_of(run("vault_load", Json::object())), "bytes: 0");
  // The wipe leaves the folder itself but nothing in it, so a backup, a lock file or a temporary
  // file left behind would fail here.
  EXPECT_TRUE(fs::is_empty(scratch.path / "data"));
}

TEST_F(FileCommands, VaultCommandsReportTheirOwnPrefixes) {
  // A folder under the vault's name makes reading, saving and wiping all fail with the same system
  // error, so the three answers differ in the prefix alone.
  fs::create_directories(scratch.path / "data" / "vault.tavu");
  EXPECT_EQ(text_of(run("vault_load", Json::object())),
            "error: could not read the vault: Is a directory (os error 21)");
  EXPECT_EQ(text_of(run("vault_save", bytes_of("TAVUVLT1 x"))),
            "error: could not save the vault: Is a directory (os error 21)");
  EXPECT_EQ(text_of(run("vault_wipe", Json::object())),
            "error: could not wipe the vault: Is a directory (os error 21)");

  // With all three variables gone there is nothing to derive the data folder from. The answer
  // carries no "could not ..." prefix, unlike the file errors above.
  env.set("QUORVEL_DATA_DIR", nullptr);
  env.set("XDG_DATA_HOME", nullptr);
  env.set("HOME", nullptr);
  for (const char* name : {"vault_load", "vault_wipe"}) {
    EXPECT_EQ(text_of(run(name, Json::object())), "error: unknown path") << name;
  }
  EXPECT_EQ(text_of(run("vault_save", bytes_of("TAVUVLT1 x"))), "error: unknown path");
}

TEST_F(FileCommands, ALoadFromTheBackupSaysSoAndTellsTheUserFirstUnlessAskedFor) {
  const fs::path data = scratch.path / "data";
  const Bytes first = bytes_of("TAVUVLT1 first"), second = bytes_of("TAVUVLT1 second");
  // The second save moves the first content into the backup, so the two files differ and the
  // replies show which one was read.
  EXPECT_EQ(text_of(run("vault_save", first)), "null");
  EXPECT_EQ(text_of(run("vault_save", second)), "null");
  const auto backup_time = fs::last_write_time(data / "vault.tavu.bak");
  // The header carries milliseconds since the Unix epoch, so the file time is converted to the
  // system clock first and then cut down to whole milliseconds.
  const std::int64_t backup_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::file_clock::to_sys(backup_time).time_since_epoch())
          .count();

  // Asked for: the backup, marked with its time, and no message.
  Reply asked = run("vault_load", Json::parse(R"({"from":"backup"})"));
  EXPECT_EQ(asked.octets(), first);
  EXPECT_EQ(asked.headers(), (Headers{{"x-vault-backup-time", std::to_string(backup_ms)}}));
  EXPECT_TRUE(notice.told.empty());
  // An undamaged load carries no backup header, so the presence of that header is what tells the
  // page that it was given older content.
  Reply plain = run("vault_load", Json::object());
  EXPECT_EQ(plain.octets(), second);
  EXPECT_TRUE(plain.headers().empty());

  // The current file damaged: the answer waits until the user has closed the message, and the
  // vault commands that arrive meanwhile wait behind it.
  std::ofstream(data / "vault.tavu", std::ios::trunc) << "TAVU";
  // With hold set, the double keeps the message open until close() is called.
  notice.hold = true;
  std::optional<Reply> loaded, saved;
  // dispatch is used directly because the reply does not arrive until the message is closed, so
  // the test has to carry on without it. The callbacks write to locals, which therefore have to
  // live past notice.close().
  dispatcher.dispatch(Call{"vault_load", Json::object(), {}}, [&](Reply r) { loaded = r; });
  dispatcher.dispatch(Call{"vault_save", bytes_of("TAVUVLT1 third"), {}},
                      [&](Reply r) { saved = r; });
  ASSERT_EQ(notice.told.size(), 1u);
  EXPECT_EQ(notice.told[0], std::string("Damaged vault file: ") + damaged_vault_message(backup_ms));
  EXPECT_FALSE(loaded.has_value());
  EXPECT_FALSE(saved.has_value());
  EXPECT_EQ(text_of(run("tree_progress", Json::object())).empty(), false);  // others still answer
  // Closing the message releases the load first and then the save queued behind it, so both
  // replies are there when close() returns.
  notice.close();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->octets(), first);
  EXPECT_EQ(loaded->headers().at("x-vault-backup-time"), std::to_string(backup_ms));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(text_of(*saved), "null") << "the save after a load of the backup replaces the damage";
  // The load answered from the backup, yet the save may still replace the damaged file: that load
  // counts as having seen the vault's present state.
  EXPECT_EQ(file_bytes(data / "vault.tavu"), bytes_of("TAVUVLT1 third"));

  // "backup" is the one string accepted for `from`; the current file is asked for by leaving the
  // key out. A wrong string is an invalid value, a number an invalid type.
  EXPECT_EQ(text_of(run("vault_load", Json::parse(R"({"from":"current"})"))),
            "error: invalid args `from` for command `vault_load`: invalid value: string "
            "\"current\", expected \"backup\"");
  EXPECT_EQ(text_of(run("vault_load", Json::parse(R"({"from":1})"))),
            "error: invalid args `from` for command `vault_load`: invalid type: integer `1`, "
            "expected a string");
}

TEST_F(FileCommands, TheDamageMessageGivesTheBackupsLocalTime) {
  // The message is given in local time, so the zone is fixed for the test; tzset makes the C
  // library take up the changed variable.
  env.set("TZ", "UTC");
  ::tzset();
  // 1767225600000 ms is midnight on 1 January 2026 in UTC. The added 3723000 ms are 3723 s, that
  // is 3600 + 120 + 3, hence 01:02:03.
  EXPECT_EQ(damaged_vault_message(1767225600000 + 3723000),  // 2026-01-01 01:02:03 UTC
            "The vault file was damaged. Quorvel opened the backup from 1 January 2026 at "
            "01:02:03. The last key used after that may show as unused; Quorvel will skip it.");
  env.set("TZ", nullptr);
  ::tzset();
}

TEST_F(FileCommands, ASaveOverAVaultChangedBehindTheProgramIsRefused) {
  const fs::path data = scratch.path / "data";
  EXPECT_EQ(text_of(run("vault_save", bytes_of("TAVUVLT1 mine"))), "null");
  // Written past the commands, and with a valid beginning, so the refusal that follows is due to
  // the changed content and not to a damaged file.
  std::ofstream(data / "vault.tavu", std::ios::trunc) << "TAVUVLT1 someone else's";
  EXPECT_EQ(text_of(run("vault_save", bytes_of("TAVUVLT1 burn"))),
            "error: could not save the vault: the vault changed on disk since it was opened; "
            "open it again");
  EXPECT_EQ(file_bytes(data / "vault.tavu"), bytes_of("TAVUVLT1 someone else's"));
  // Opened again, the page may save over what it has now seen.
  EXPECT_EQ(run("vault_load", Json::object()).octets(), bytes_of("TAVUVLT1 someone else's"));
  // The load has made the other content the one last seen, so the same save that was refused above
  // now goes through.
  EXPECT_EQ(text_of(run("vault_save", bytes_of("TAVUVLT1 burn"))), "null");
  // After a wipe there is nothing to replace.
  EXPECT_EQ(text_of(run("vault_wipe", Json::object())), "null");
  // The wipe also drops the memory of the earlier content; otherwise the missing file would look
  // like a change made by someone else.
  EXPECT_EQ(text_of(run("vault_save", bytes_of("TAVUVLT1 new"))), "null");
}

TEST_F(FileCommands, AnotherCopyOnTheDataFolderKeepsTheVaultCommandsOut) {
  const fs::path data = scratch.path / "data";
  fs::create_directories(data);
  {
    // Holds the folder until the end of the block. The save after the block succeeds because the
    // lock is gone by then.
    quorvel::files::testing::LockHolder other(data);
    const std::string busy = "another copy of Quorvel is using this data folder";
    EXPECT_EQ(text_of(run("vault_load", Json::object())),
              "error: could not read the vault: " + busy);
    EXPECT_EQ(text_of(run("vault_save", bytes_of("TAVUVLT1 x"))),
              "error: could not save the vault: " + busy);
    EXPECT_EQ(text_of(run("vault_wipe", Json::object())),
              "error: could not wipe the vault: " + busy);
    // Neither the held lock nor the three refused commands may leave a file in the folder.
    EXPECT_TRUE(fs::is_empty(data));
  }
  EXPECT_EQ(text_of(run("vault_save", bytes_of("TAVUVLT1 x"))), "null");
  // Now this process holds it, the other copy would be kept out.
  EXPECT_FALSE(files::FolderLock::acquire(data, "").has_value());
}

TEST_F(FileCommands, TheSaveDialogRefusesThePlacesOfTheVault) {
  const fs::path data = scratch.path / "data";
  EXPECT_EQ(text_of(run("vault_save", bytes_of("TAVUVLT1 keep"))), "null");
  fs::create_directories(data / "deeper");
  // A second path to the same folder. Comparing path texts would miss it; the link has to be
  // resolved first.
  fs::create_directory_symlink(data, scratch.path / "link");
  const std::string refused =
      "error: could not save: that folder holds the vault and nothing else may be saved there; "
      "choose another folder";
  // The refusal covers the vault and its backup, an unrelated new name beside them, a subfolder
  // and the way in through the link. The name alone therefore does not decide; the folder does.
  for (const fs::path& chosen :
       {data / "vault.tavu", data / "vault.tavu.bak", data / "x.json", data / "deeper" / "x.json",
        scratch.path / "link" / "vault.tavu"}) {
    dialog.choice = chosen.string();
    EXPECT_EQ(text_of(save_file("x", {{"x-file-name", "x.json"}})), refused) << chosen;
  }
  EXPECT_EQ(file_bytes(data / "vault.tavu"), bytes_of("TAVUVLT1 keep"));
  EXPECT_FALSE(fs::exists(data / "x.json"));
  // The parent of the data folder is not covered: a file next to the data folder is saved and its
  // path returned.
  dialog.choice = (scratch.path / "beside.json").string();
  EXPECT_EQ(text_of(save_file("x", {{"x-file-name", "x.json"}})),
            Json((scratch.path / "beside.json").string()).dump());
}

// What the dialog shows as a plain file anywhere may be a second name or a link of a vault or
// witness file; "replacing" it would empty the vault.
TEST_F(FileCommands, TheSaveDialogRefusesLinksAndSecondNamesOfTheProgramsFiles) {
  const fs::path data = scratch.path / "data";
  const fs::path elsewhere = scratch.path / "elsewhere";
  fs::create_directories(elsewhere);
  // Two saves, so that the backup exists too and holds "first" while the vault holds "keep".
  EXPECT_EQ(text_of(run("vault_save", bytes_of("TAVUVLT1 first"))), "null");
  EXPECT_EQ(text_of(run("vault_save", bytes_of("TAVUVLT1 keep"))), "null");
  EXPECT_EQ(text_of(run("vault_witness", bytes_of("record"), witness("swap", "none"))), "null");
  const fs::path record = scratch.path / "state" / "app.quorvel.signer" / ("witness-" + kWitnessId);

  fs::create_symlink(data / "vault.tavu", elsewhere / "symlink.json");
  // A hard link has no target to resolve and lies outside the data folder, so the folder rule does
  // not catch it; the file itself has to be recognised as one of the program's own.
  fs::create_hard_link(data / "vault.tavu", elsewhere / "hardlink.json");
  fs::create_hard_link(data / "vault.tavu.bak", elsewhere / "backup.json");
  fs::create_hard_link(record, elsewhere / "witness.json");
  for (const char* name : {"symlink.json", "hardlink.json", "backup.json", "witness.json"}) {
    dialog.choice = (elsewhere / name).string();
    EXPECT_EQ(text_of(save_file("signed", {{"x-file-name", "x.json"}})),
              "error: could not save: this is a vault file of Quorvel; choose another name")
        << name;
  }
  // Opening a link for writing would have emptied the file behind it, so all three are read back.
  EXPECT_EQ(file_bytes(data / "vault.tavu"), bytes_of("TAVUVLT1 keep"));
  EXPECT_EQ(file_bytes(data / "vault.tavu.bak"), bytes_of("TAVUVLT1 first"));
  EXPECT_EQ(file_bytes(record), bytes_of("record"));
}

TEST_F(FileCommands, TheWitnessCommandLoadsAndSwapsOneRecordPerId) {
  const fs::path state = scratch.path / "state";
  const fs::path folder = state / "app.quorvel.signer";

  Reply missing = run("vault_witness", Json::object(), witness("load"));
  EXPECT_EQ(text_of(missing), "bytes: 0");
  EXPECT_EQ(missing.headers(), (Headers{{"x-witness-state", "missing"}}));
  EXPECT_FALSE(fs::exists(state)) << "a load created the folder";

  const Bytes first = bytes_of("first record");
  // "none" expects that no record exists yet, so this swap creates the first one.
  EXPECT_EQ(text_of(run("vault_witness", first, witness("swap", "none"))), "null");
  Reply present = run("vault_witness", Bytes{}, witness("load"));  // an empty raw body will do
  EXPECT_EQ(present.octets(), first);
  EXPECT_EQ(present.headers(), (Headers{{"x-witness-state", "present"}}));
  // The folder is open to its owner alone, mode 0700.
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(scratch.path / "data")) << "the witness went into the data folder";

  // Computes the expectation for a record that was read as `first`, in the form the swap header
  // takes.
  const std::string read_first =
      files::witness_expectation({files::WitnessState::kPresent, first, {}});
  // The same expectation is sent twice. The first swap matches and replaces "first record" with
  // "second"; after that the expectation is out of date, so "third" is refused. "none" is refused
  // as well, because a record now exists.
  EXPECT_EQ(text_of(run("vault_witness", bytes_of("second"), witness("swap", read_first))), "null");
  EXPECT_EQ(text_of(run("vault_witness", bytes_of("third"), witness("swap", read_first))),
            "error: could not save the witness: the witness changed since it was read");
  EXPECT_EQ(text_of(run("vault_witness", bytes_of("third"), witness("swap", "none"))),
            "error: could not save the witness: the witness changed since it was read");
  EXPECT_EQ(run("vault_witness", Json::object(), witness("load")).octets(), bytes_of("second"));

  // Something that is not a record: unreadable, with a reason, and not an error.
  const fs::path record = folder / ("witness-" + kWitnessId);
  fs::remove(record);
  fs::create_directory(record);
  // Missing and unreadable records both answer with zero octets, so a caller has to look at
  // x-witness-state to tell them apart. Taking an unreadable record for a missing one would lead
  // to a swap with "none", which fails below.
  Reply unreadable = run("vault_witness", Json::object(), witness("load"));
  EXPECT_EQ(text_of(unreadable), "bytes: 0");
  EXPECT_EQ(unreadable.headers(), (Headers{{"x-witness-reason", "not a regular file"},
                                           {"x-witness-state", "unreadable"}}));
  EXPECT_EQ(text_of(run("vault_witness", bytes_of("x"), witness("swap", "none"))),
            "error: could not save the witness: Is a directory (os error 21)");
}

TEST_F(FileCommands, TheWitnessCommandRefusesBadHeadersAndBodiesBeforeTouchingTheDisk) {
  const fs::path state = scratch.path / "state";
  const std::string bad_id = "error: could not use the witness: bad id";
  const std::string bad_op = "error: could not use the witness: bad op";
  // The id and the op have to match exactly, lower case included. The last three rows pass both
  // checks and fail in the swap: on the kind of body, on the missing expectation, and on a size of
  // 0, where 1 to 65536 octets are allowed.
  const struct {
    const char* label;
    Body body;
    Headers headers;
    std::string result;
  } cases[] = {
      {"no id", Json::object(), {{"x-witness-op", "load"}}, bad_id},
      {"upper case",
       Json::object(),
       {{"x-witness-id", "0123456789ABCDEF0123456789ABCDEF"}, {"x-witness-op", "load"}},
       bad_id},
      {"climbing out",
       Json::object(),
       {{"x-witness-id", "../../../../../../../../../../x"}, {"x-witness-op", "load"}},
       bad_id},
      {"no op", Json::object(), {{"x-witness-id", kWitnessId}}, bad_op},
      {"LOAD", Json::object(), {{"x-witness-id", kWitnessId}, {"x-witness-op", "LOAD"}}, bad_op},
      {"wipe", Json::object(), {{"x-witness-id", kWitnessId}, {"x-witness-op", "wipe"}}, bad_op},
      {"swap with JSON", Json::object(), witness("swap", "none"), "error: expected a binary body"},
      {"swap with no expectation", bytes_of("x"), witness("swap"),
       "error: could not save the witness: bad expectation"},
      {"swap of nothing", Bytes{}, witness("swap", "none"),
       "error: could not save the witness: the witness must be 1 to 65536 octets"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(run("vault_witness", c.body, c.headers)), c.result) << c.label;
  }
  // Even the rows that get as far as the swap fail before the state folder is created.
  EXPECT_FALSE(fs::exists(state));
}

TEST_F(FileCommands, TheWitnessFolderIsTheUsersStateFolderWhateverTheDataFolder) {
  // XDG_STATE_HOME counts if it is an absolute path; unset, empty and relative values all fall
  // back to .local/state under HOME. HOME has to be absolute too, otherwise there is no folder at
  // all.
  const struct {
    const char* xdg;
    const char* home;
    const char* folder;  // nullptr: "unknown path"
  } cases[] = {
      {"/s", "/home/u", "/s/app.quorvel.signer"},
      {nullptr, "/home/u", "/home/u/.local/state/app.quorvel.signer"},
      {"", "/home/u", "/home/u/.local/state/app.quorvel.signer"},
      {"relative", "/home/u", "/home/u/.local/state/app.quorvel.signer"},
      {nullptr, nullptr, nullptr},
      {"relative", "also-relative", nullptr},
  };
  for (const auto& c : cases) {
    env.set("XDG_STATE_HOME", c.xdg);
    env.set("HOME", c.home);
    if (c.folder != nullptr) {
      // Asks for the path directly instead of running a command, so that nothing is read or
      // created under /s or /home/u.
      EXPECT_EQ(witness_directory(), fs::path(c.folder));
    } else {
      EXPECT_EQ(text_of(run("vault_witness", Json::object(), witness("load"))),
                "error: unknown path");
      EXPECT_EQ(text_of(run("vault_witness", bytes_of("x"), witness("swap", "none"))),
                "error: unknown path");
    }
  }
}

TEST_F(FileCommands, DocumentsModeNumbersClashesAndStaysInsideTheFolder) {
  const Headers signed_result = {{"x-file-name", "tavu-signed-1a2b3c4d-n7-k12.json"},
                                 {"x-save-mode", "documents"}};
  const fs::path folder = docs / "Quorvel";
  std::vector<std::string> answers;
  // The same name is saved three times. The first file keeps it, and the next two get -1 and -2
  // before the extension, so no earlier result is overwritten.
  for (int i = 0; i < 3; ++i)
    answers.push_back(
        text_of(save_file(std::string("r").append(std::to_string(i)), signed_result)));
  EXPECT_EQ(answers, (std::vector<std::string>{
                         Json((folder / "tavu-signed-1a2b3c4d-n7-k12.json").string()).dump(),
                         Json((folder / "tavu-signed-1a2b3c4d-n7-k12-1.json").string()).dump(),
                         Json((folder / "tavu-signed-1a2b3c4d-n7-k12-2.json").string()).dump()}));
  EXPECT_EQ(file_bytes(folder / "tavu-signed-1a2b3c4d-n7-k12-2.json"), bytes_of("r2"));

  // The header is percent-decoded before it is cleaned, so encoded separators count: the first row
  // becomes ../../..\evil.json, of which the part after the last separator is kept. A name of two
  // dots falls back to quorvel-file. An incomplete escape has its percent sign replaced by a
  // hyphen, and the two octets of é give one hyphen. The control character makes the last row fall
  // back as well, and it gets -1 because the second row has already taken quorvel-file: the order
  // of the rows matters.
  struct {
    const char* header;
    const char* saved_as;
  } cases[] = {
      {"..%2F..%2F..%5Cevil.json", "evil.json"},
      {"%2E%2E", "quorvel-file"},
      {"%4", "-4"},
      {"caf%C3%A9", "caf-"},
      {"bad\x01name", "quorvel-file-1"},
  };
  for (const auto& c : cases) {
    Reply r = save_file("x", {{"x-file-name", c.header}, {"x-save-mode", "documents"}});
    EXPECT_EQ(text_of(r), Json((folder / c.saved_as).string()).dump()) << c.header;
  }
  // The documents folder may hold one entry, the Quorvel folder; a name that escaped by one level
  // would add a second.
  EXPECT_EQ(std::distance(fs::directory_iterator(docs), fs::directory_iterator()), 1)
      << "something was written outside the program folder";
  EXPECT_TRUE(dialog.asked.empty()) << "documents mode asked the dialog";
}

TEST_F(FileCommands, DialogModeWritesTheChosenFileOrNothingWhenClosed) {
  // No choice means that the user closed the dialog. The answer is then an empty string and not an
  // error, and the suggested name has already been decoded and cut down to its last part.
  dialog.choice = std::nullopt;
  EXPECT_EQ(text_of(save_file("data", {{"x-file-name", "..%2Fa%20b.json"}})), "\"\"");
  EXPECT_EQ(dialog.asked, "a b.json");
  EXPECT_FALSE(fs::exists(docs / "Quorvel"));

  const fs::path chosen = scratch.path / "chosen.json";
  // Longer than the new content, so that a write which did not shorten the file would leave a tail
  // behind and fail the comparison.
  std::ofstream(chosen) << "an older, longer content";
  dialog.choice = chosen.string();
  // Any mode other than exactly "documents" is the dialog mode.
  EXPECT_EQ(text_of(save_file("new", {{"x-file-name", "x.json"}, {"x-save-mode", "Documents"}})),
            Json(chosen.string()).dump());
  EXPECT_EQ(file_bytes(chosen), bytes_of("new"));
  EXPECT_EQ(dialog.asked, "x.json");

  // Cleared so that the next check sees the name from the next call and not the one before.
  // Without any headers the dialog is still asked, with the fallback name.
  dialog.asked.clear();
  EXPECT_EQ(text_of(save_file("x", {})), Json(chosen.string()).dump());
  EXPECT_EQ(dialog.asked, "quorvel-file");

  dialog.choice = scratch.path.string();  // a folder cannot be written
  EXPECT_EQ(text_of(save_file("x", {{"x-file-name", "x"}})),
            "error: could not save: Is a directory (os error 21)");
}

TEST_F(FileCommands, AnUnknownDocumentsFolderFailsBothModesBeforeAnyDialog) {
  docs_known = false;
  // The documents folder is looked up in dialog mode as well, before the dialog opens, so the user
  // is not asked for a name in a call that is going to fail.
  for (const char* mode : {"documents", "dialog"}) {
    EXPECT_EQ(text_of(save_file("x", {{"x-file-name", "x"}, {"x-save-mode", mode}})),
              "error: unknown path");
  }
  EXPECT_TRUE(dialog.asked.empty());
  // The folder is still unknown here, yet the answer is about the body: the kind of body is
  // checked before the folder is looked up.
  EXPECT_EQ(text_of(run("save_file", Json::object())), "error: expected a binary body");
}

}  // namespace
}  // namespace quorvel
