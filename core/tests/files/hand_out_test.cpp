// Hand-out files on a real file system: clash names, exclusive creation that never writes through
// anything planted at a name, saves racing for one name, and the dialog mode's plain write.
#include "files/hand_out.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>

#include "files/file_error.hpp"
#include "files/names.hpp"
#include "test_support.hpp"

namespace quorvel::files {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Turns the outcome into text, so that success and each refusal can be compared in one table. Only
// FileError is caught; any other exception leaves the helper and fails the test.
std::string error_of(const std::function<void()>& action) {
  try {
    action();
    return "ok";
  } catch (const FileError& e) {
    return e.what();
  }
}

TEST(SaveNewFile, ThreeSavesOfOneNameGiveTheNameThenDashOneThenDashTwo) {
  ScratchDir docs;
  const fs::path folder = docs / "Quorvel";  // created on first use, with its parents
  const std::string name = "tavu-signed-1a2b3c4d-n7-k12.json";
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) {
    // Each save has its own content, so reading back the returned path shows that it holds this
    // save's bytes and not an earlier one's.
    Bytes bytes = text_bytes("result " + std::to_string(i));
    fs::path path = save_new_file(folder, name, bytes);
    EXPECT_EQ(path.parent_path(), folder);
    EXPECT_EQ(read_file(path), bytes);
    got.push_back(path.filename());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"tavu-signed-1a2b3c4d-n7-k12.json",
                                           "tavu-signed-1a2b3c4d-n7-k12-1.json",
                                           "tavu-signed-1a2b3c4d-n7-k12-2.json"}));
  // Names without an extension number at the end.
  EXPECT_EQ(save_new_file(folder, "quorvel-file", {}).filename(), "quorvel-file");
  EXPECT_EQ(save_new_file(folder, "quorvel-file", {}).filename(), "quorvel-file-1");
}

// Four entries of different kinds occupy x.json to x-3.json, so the first free name is x-4.json.
// Each entry must count as taken without being opened for writing or followed.
TEST(SaveNewFile, NeverWritesThroughALinkAFolderOrAFifoAtTheName) {
  ScratchDir docs;
  const fs::path folder = docs / "Quorvel";
  fs::create_directories(folder);
  const fs::path outside = docs / "outside.json";
  write_file(outside, text_bytes("untouched"));

  fs::create_symlink(outside, folder / "x.json");                  // link to an existing file
  // An existence check that follows links would call this name free, and a plain creating open
  // would then make nowhere.json through it.
  fs::create_symlink(docs / "nowhere.json", folder / "x-1.json");  // dangling link
  fs::create_directory(folder / "x-2.json");
  // A blocking open of a fifo for writing waits until a reader comes, so a save that tried it
  // would hang here.
  ASSERT_EQ(::mkfifo((folder / "x-3.json").c_str(), 0600), 0);

  fs::path path = save_new_file(folder, "x.json", text_bytes("new"));
  EXPECT_EQ(path, folder / "x-4.json");
  EXPECT_EQ(read_file(path), text_bytes("new"));
  // symlink_status looks at the entry itself, so a link to a regular file would not pass.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
  EXPECT_EQ(read_file(outside), text_bytes("untouched"));
  EXPECT_FALSE(fs::exists(docs / "nowhere.json"));
  EXPECT_TRUE(fs::is_empty(folder / "x-2.json"));
}

// The folder does not exist when the threads start, so they race to create it as well as to claim
// the names.
TEST(SaveNewFile, SavesRacingForOneNameAllGetNamesOfTheirOwn) {
  ScratchDir docs;
  const fs::path folder = docs / "Quorvel";
  constexpr int kSavers = 8;
  // Sized before the threads start: each one writes only its own element, so the vector needs no
  // lock.
  std::vector<fs::path> paths(kSavers);
  std::vector<std::thread> savers;
  std::atomic<int> ready{0};
  for (int i = 0; i < kSavers; ++i) {
    savers.emplace_back([&, i] {
      // Each thread counts itself in and spins until all eight have arrived, so that the saves
      // start as close together as possible.
      ready.fetch_add(1);
      while (ready.load() < kSavers) std::this_thread::yield();
      paths[i] = save_new_file(folder, "same.json", make_blob(i, 4096));
    });
  }
  for (auto& t : savers) t.join();
  // The set drops equal paths, so its size falls below eight if two saves were given the same
  // name.
  std::set<fs::path> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kSavers));
  // Distinct names alone would not show that the contents stayed apart, so each file is matched
  // with the blob of its own saver.
  for (int i = 0; i < kSavers; ++i) EXPECT_EQ(read_file(paths[i]), make_blob(i, 4096));
}

TEST(SaveNewFile, GivesUpAfterAThousandNames) {
  ScratchDir docs;
  const fs::path folder = docs / "Quorvel";
  fs::create_directories(folder);
  auto split = split_extension("full.json");
  // Fills 999 names: full.json for 0, then full-1.json to full-998.json. The next save takes
  // full-999.json, the thousandth and last, and the one after it is refused.
  for (int n = 0; n <= 998; ++n) write_file(folder / clash_name(split, n), {});
  EXPECT_EQ(save_new_file(folder, "full.json", text_bytes("last")).filename(), "full-999.json");
  EXPECT_EQ(error_of([&] { save_new_file(folder, "full.json", text_bytes("one more")); }),
            "could not save: too many files with this name");
  // Still 1000 entries, so the refused save left no file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1000);
}

TEST(SaveNewFile, AFileInThePlaceOfTheFolderIsAnOsError) {
  ScratchDir docs;
  write_file(docs / "Quorvel", text_bytes("not a folder"));
  std::string result = error_of([&] { save_new_file(docs / "Quorvel", "x.json", {}); });
  // rfind with position 0 can match only at the start, which makes this a prefix test. The
  // system's own wording is left open; only the prefix and the error number marker are required.
  EXPECT_EQ(result.rfind("could not save: ", 0), 0u) << result;
  EXPECT_NE(result.find("(os error "), std::string::npos) << result;
}

TEST(WriteChosenFile, ReplacesTheChosenFileAndReportsFailures) {
  ScratchDir dir;
  write_file(dir / "chosen.json", text_bytes("an older and longer content"));
  // The new content is shorter than the old, so a write that did not cut the file would leave the
  // old tail after "new".
  write_chosen_file(dir / "chosen.json", text_bytes("new"));
  EXPECT_EQ(read_file(dir / "chosen.json"), text_bytes("new"));
  write_chosen_file(dir / "fresh.json", text_bytes("fresh"));
  EXPECT_EQ(read_file(dir / "fresh.json"), text_bytes("fresh"));
  fs::create_directory(dir / "folder");
  EXPECT_EQ(error_of([&] { write_chosen_file(dir / "folder", text_bytes("x")); }),
            "could not save: Is a directory (os error 21)");
  // Unlike save_new_file, this call does not create missing parent folders.
  EXPECT_EQ(error_of([&] { write_chosen_file(dir / "missing" / "x", text_bytes("x")); }),
            "could not save: No such file or directory (os error 2)");
}

// The dialog shows a link or a second name of a vault file as an ordinary file anywhere on the
// disk; choosing it must not empty the vault. The files are compared by device and inode.
TEST(WriteChosenFile, NeverEmptiesAProtectedFileThroughALinkOrASecondName) {
  ScratchDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data);
  fs::create_directories(dir / "elsewhere");
  const Bytes vault = make_blob(1, 5000);
  write_file(data / "vault.tavu", vault);
  write_file(data / "vault.tavu.bak", vault);
  // An entry that does not exist must neither cause an error nor match a chosen file that is also
  // new, as new.json shows below.
  const std::vector<fs::path> protect = {data / "vault.tavu", data / "vault.tavu.bak",
                                         data / "vault.tavu.tmp"};  // the last one missing

  const std::string vault_file = std::string(kProtectedFileRefusal);
  const std::string link = std::string(kLinkRefusal);
  fs::create_symlink(data / "vault.tavu", dir / "elsewhere" / "symlink.json");
  fs::create_hard_link(data / "vault.tavu", dir / "elsewhere" / "hardlink.json");
  fs::create_hard_link(data / "vault.tavu.bak", dir / "elsewhere" / "backup.json");
  fs::create_directory_symlink(data, dir / "data-link");
  write_file(dir / "elsewhere" / "plain.json", text_bytes("plain"));
  fs::create_symlink(dir / "elsewhere" / "plain.json", dir / "elsewhere" / "to-plain.json");
  fs::create_symlink(dir / "nowhere.json", dir / "elsewhere" / "dangling.json");
  // The vault refusal goes before the link refusal: symlink.json is a link too, but is reported as
  // a vault file. Under data-link only the folder is a link and the last component is the real
  // file, so it is recognised by identity. The two remaining links lead to no protected file and
  // are refused merely for being links.
  const struct {
    fs::path chosen;
    std::string result;
  } cases[] = {
      {dir / "elsewhere" / "symlink.json", vault_file},
      {dir / "elsewhere" / "hardlink.json", vault_file},
      {dir / "elsewhere" / "backup.json", vault_file},
      {data / "vault.tavu", vault_file},
      {dir / "data-link" / "vault.tavu", vault_file},
      {dir / "elsewhere" / "to-plain.json", link},
      {dir / "elsewhere" / "dangling.json", link},
      {dir / "elsewhere" / "new.json", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    EXPECT_EQ(error_of([&] { write_chosen_file(c.chosen, text_bytes("signed"), protect); }),
              c.result);
  }
  // Checked after all the cases, because a refusal message alone would not show that the file had
  // not already been emptied by the open.
  EXPECT_EQ(read_file(data / "vault.tavu"), vault);
  EXPECT_EQ(read_file(data / "vault.tavu.bak"), vault);
  EXPECT_EQ(read_file(dir / "elsewhere" / "plain.json"), text_bytes("plain"));
  // A write through dangling.json would have created this file.
  EXPECT_FALSE(fs::exists(dir / "nowhere.json"));
  EXPECT_FALSE(fs::exists(data / "vault.tavu.tmp"));
  EXPECT_EQ(read_file(dir / "elsewhere" / "new.json"), text_bytes("signed"));
  // Without the vault to protect, a second name is an ordinary file and is replaced.
  write_chosen_file(dir / "elsewhere" / "hardlink.json", text_bytes("signed"));
  // The new bytes show up under the vault's name, so the write goes into the existing inode and
  // does not put a new file in its place. That is why a hard link to a protected file has to be
  // refused.
  EXPECT_EQ(read_file(data / "vault.tavu"), text_bytes("signed"));
}

// Error 6 is ENXIO, which Linux gives when a fifo without a reader is opened for writing only and
// without blocking. A blocking open would leave the test hanging here.
TEST(WriteChosenFile, AFifoChosenInTheDialogFailsInsteadOfWaitingForAReader) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { write_chosen_file(dir / "pipe", text_bytes("x")); }),
            "could not save: No such device or address (os error 6)");
}

}  // namespace
}  // namespace quorvel::files
