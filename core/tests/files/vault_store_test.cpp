// The vault store against a real file system: what loads, what saves, what a wipe removes, and
// what happens on a full disk, a read-only folder and with folders or FIFOs where files should be.
#include "files/vault_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>

#include "files/file_error.hpp"
#include "files/hand_out.hpp"
#include "test_support.hpp"

namespace quorvel::files {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Turns an action into text, "ok" or the sentence of the FileError it threw, so that tests compare
// whole messages. Exceptions of other types pass through and fail the test, or end up as
// "exception: ..." text inside in_private_mounts.
std::string outcome(const std::function<void()>& action) {
  try {
    action();
    return "ok";
  } catch (const FileError& e) {
    return e.what();
  }
}

// Appends "label: value" as one line of a report.
void note(std::string& report, const char* label, const std::string& value) {
  report.append(label).append(": ").append(value).append("\n");
}

// The three blobs differ in seed and in size, so one cannot pass for another. They are built
// before main, which is fine because make_blob uses no global object.
const Bytes kA = make_blob(1, 1000);
const Bytes kB = make_blob(2, 2000);
const Bytes kC = make_blob(3, 3000);

// What a name in the data folder holds before a load.
enum class Entry {
  none,
  blob_a,
  blob_b,
  // blob_a with its first octet changed: the size stays good, so the magic alone can be the reason
  // for refusing it.
  wrong_magic,
  // The bare magic, 8 octets, one short of the smallest accepted size.
  magic_only,
  nine,
  largest,
  // One octet more than `largest`, to pin the upper limit from both sides.
  too_long,
  folder,
  // A plain blocking open of a FIFO for reading waits for a writer, so a load that did that would
  // hang the test here.
  fifo,
  link_to_blob_a
};

// Gives the octets an entry plants, which are also what a load returns when it takes that entry.
// Entries without octets of their own, `none` among them, give an empty blob, and that is what a
// load returns when it finds nothing.
Bytes entry_bytes(Entry e) {
  switch (e) {
    case Entry::blob_a:
      return kA;
    case Entry::blob_b:
      return kB;
    case Entry::wrong_magic: {
      Bytes b = kA;
      b[0] = 'X';
      return b;
    }
    case Entry::magic_only:
      return text_bytes("TAVUVLT1");
    case Entry::nine:
      return text_bytes("TAVUVLT1!");
    case Entry::largest:
      return make_blob(4, kVaultMaxSize);
    case Entry::too_long:
      return make_blob(5, kVaultMaxSize + 1);
    default:
      return {};
  }
}

// Puts the entry at `file`, or leaves the name free for `none`. It returns void because ASSERT_EQ
// needs that; a failed mkfifo ends this function alone, and the calling test goes on with the
// failure recorded.
void plant(const fs::path& file, Entry e) {
  if (e == Entry::none) return;
  if (e == Entry::folder) {
    fs::create_directory(file);
  } else if (e == Entry::fifo) {
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  } else if (e == Entry::link_to_blob_a) {
    // The link's target is a good vault, so a load that followed the link would succeed and be
    // noticed.
    const fs::path elsewhere = file.string() + ".elsewhere";
    write_file(elsewhere, kA);
    fs::create_symlink(elsewhere, file);
  } else {
    write_file(file, entry_bytes(e));
  }
}

struct LoadCase {
  const char* label;
  Entry current;
  Entry backup;
  // The entry whose bytes come back, Entry::none for an empty body, or an error text.
  Entry returns;
  // Null means that the load must succeed. Otherwise the whole message is compared and `returns`
  // is not looked at.
  const char* error = nullptr;
};

// Each row plants the two names in a fresh folder. A missing or damaged current file falls through
// to the backup, but a folder or a link at the current name is an error, even with a good backup
// beside it, so that the trouble is not hidden behind an older vault.
TEST(VaultLoad, TakesTheCurrentFileElseTheBackupElseNothing) {
  const std::string is_a_dir = "could not read the vault: Is a directory (os error 21)";
  const LoadCase cases[] = {
      {"empty folder", Entry::none, Entry::none, Entry::none},
      {"current only", Entry::blob_a, Entry::none, Entry::blob_a},
      {"current wins over backup", Entry::blob_b, Entry::blob_a, Entry::blob_b},
      {"missing current, good backup", Entry::none, Entry::blob_a, Entry::blob_a},
      {"wrong magic, no backup", Entry::wrong_magic, Entry::none, Entry::none},
      {"wrong magic, good backup", Entry::wrong_magic, Entry::blob_a, Entry::blob_a},
      {"both damaged", Entry::wrong_magic, Entry::magic_only, Entry::none},
      {"8 octets passed over", Entry::magic_only, Entry::blob_a, Entry::blob_a},
      {"9 octets accepted", Entry::nine, Entry::blob_a, Entry::nine},
      {"2^25 octets accepted", Entry::largest, Entry::blob_a, Entry::largest},
      {"2^25 + 1 octets passed over", Entry::too_long, Entry::blob_a, Entry::blob_a},
      {"FIFO at the current name reads as damaged", Entry::fifo, Entry::blob_a, Entry::blob_a},
      {"current is a folder: error, backup not tried", Entry::folder, Entry::blob_a, Entry::none,
       "could not read the vault: Is a directory (os error 21)"},
      {"backup is a folder", Entry::none, Entry::folder, Entry::none,
       "could not read the vault: Is a directory (os error 21)"},
      {"current is a link: refused, never followed, backup not tried", Entry::link_to_blob_a,
       Entry::blob_b, Entry::none,
       "could not read the vault: vault.tavu is a symbolic link, which is never followed; put the "
       "vault itself there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    plant(dir / kVaultFile, c.current);
    plant(dir / kVaultBackupFile, c.backup);
    // Creating, renaming or removing an entry updates a folder's modification time, so the
    // comparison at the end of the loop can show a load that did one of these.
    auto before = fs::last_write_time(dir.path());
    if (c.error != nullptr) {
      EXPECT_EQ(outcome([&] { load_blob(dir.path()); }), c.error);
    } else {
      const LoadedVault loaded = vault_load(dir.path());
      EXPECT_EQ(loaded.blob, entry_bytes(c.returns));
      // The source is worked out from the row. `none` must be tested first: in the "empty folder"
      // row `returns` equals `current` too, yet the source is kNone. A new row with the same entry
      // at both names would count as kCurrent.
      const VaultSource source = c.returns == Entry::none ? VaultSource::kNone
                                 : c.returns == c.current ? VaultSource::kCurrent
                                                          : VaultSource::kBackup;
      EXPECT_EQ(loaded.source, source);
      if (source == VaultSource::kBackup) {
        const auto modified = fs::last_write_time(dir / kVaultBackupFile);
        // The file clock has an epoch of its own, so the time is converted to the system clock,
        // which counts from 1970, before the milliseconds are taken.
        EXPECT_EQ(loaded.backup_time_ms,
                  std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::file_clock::to_sys(modified).time_since_epoch())
                      .count());
      }
    }
    EXPECT_EQ(fs::last_write_time(dir.path()), before) << "a load changed the folder";
  }
}

// Both temporary names hold a complete, good vault. An empty result therefore shows that the names
// are not looked at, and not that their content was refused.
TEST(VaultLoad, NeverReadsTheTemporaryFilesAndNeedsNoFolder) {
  ScratchDir dir;
  // Two levels are missing here: the load must treat that as no vault, without an error and
  // without making the first level.
  EXPECT_TRUE(load_blob(dir / "not-there" / "deeper").empty());
  EXPECT_FALSE(fs::exists(dir / "not-there"));
  write_file(dir / kVaultTempFile, kA);
  write_file(dir / kVaultBackupTempFile, kA);
  EXPECT_TRUE(load_blob(dir.path()).empty());
}

// A missing or damaged backup gives nothing even when the current file is good: a caller who asked
// for the backup must not be handed the other vault unawares.
TEST(VaultLoad, AskedForTheBackupGivesTheBackupOnly) {
  struct {
    const char* label;
    Entry current, backup;
    Entry returns;
  } cases[] = {
      {"both good", Entry::blob_a, Entry::blob_b, Entry::blob_b},
      {"no backup", Entry::blob_a, Entry::none, Entry::none},
      {"damaged backup", Entry::blob_a, Entry::magic_only, Entry::none},
      {"no current", Entry::none, Entry::blob_b, Entry::blob_b},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    plant(dir / kVaultFile, c.current);
    plant(dir / kVaultBackupFile, c.backup);
    const LoadedVault loaded = vault_load(dir.path(), LoadFrom::kBackup);
    EXPECT_EQ(loaded.blob, entry_bytes(c.returns));
    EXPECT_EQ(loaded.source, c.returns == Entry::none ? VaultSource::kNone : VaultSource::kBackup);
    // The mark is the current file's, which the next save replaces.
    EXPECT_EQ(loaded.current, vault_load(dir.path()).current);
    // Whether a current file was there is reported although its blob is not the one returned.
    EXPECT_EQ(loaded.current.present, c.current != Entry::none);
  }
  // A current file that cannot be read is an error here too: the save after this load could not
  // tell what it replaces.
  ScratchDir dir;
  plant(dir / kVaultFile, Entry::folder);
  plant(dir / kVaultBackupFile, Entry::blob_a);
  EXPECT_EQ(outcome([&] { vault_load(dir.path(), LoadFrom::kBackup); }),
            "could not read the vault: Is a directory (os error 21)");
}

// Saves into a folder that does not exist yet. The check of the blob has to come before the folder
// is made, so for a refused blob the missing folder shows that nothing was written.
TEST(VaultSave, AcceptsExactlyTheBlobsALoadAccepts) {
  struct {
    const char* label;
    Bytes blob;
    bool accepted;
  } cases[] = {
      {"8 octets", text_bytes("TAVUVLT1"), false},
      {"9 octets", text_bytes("TAVUVLT1x"), true},
      {"2^25 octets", make_blob(6, kVaultMaxSize), true},
      {"2^25 + 1 octets", make_blob(7, kVaultMaxSize + 1), false},
      {"wrong magic", text_bytes("TAVUVLT2 and more"), false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    fs::path data = dir / "data";
    EXPECT_EQ(outcome([&] { save_anew(data, c.blob); }),
              c.accepted ? "ok" : "could not save the vault: not a Quorvel vault");
    if (c.accepted) {
      // Compared raw and then through a load: the first shows that the octets on disk are exact,
      // the second that a load takes what a save accepted.
      EXPECT_EQ(read_file(data / kVaultFile), c.blob);
      EXPECT_EQ(load_blob(data), c.blob);
    } else {
      EXPECT_FALSE(fs::exists(data)) << "a refused save wrote something";
    }
  }
}

TEST(VaultSave, KeepsThePreviousBlobAsBackupAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  fs::path data = dir / "a" / "b" / "data";  // missing parents are created
  save_anew(data, kA);
  EXPECT_EQ(read_file(data / kVaultFile), kA);
  // The first save had nothing to replace, so there is no backup yet.
  EXPECT_FALSE(fs::exists(data / kVaultBackupFile));
  save_anew(data, kB);
  // After A, B and C the current file is C and the backup is B. A is gone, since one earlier vault
  // is kept.
  save_anew(data, kC);
  EXPECT_EQ(read_file(data / kVaultFile), kC);
  EXPECT_EQ(read_file(data / kVaultBackupFile), kB);
  EXPECT_FALSE(fs::exists(data / kVaultTempFile));
  // Exactly 0600: a file created with the common 0644 would fail here.
  EXPECT_EQ(fs::status(data / kVaultFile).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// The copy to the backup name is made whether or not the current file is a good vault. Here
// "garbage" takes the place of A, which was the vault a load gave until this save put B at the
// current name.
TEST(VaultSave, ADamagedCurrentFileIsCopiedOverTheBackupAndReplaced) {
  ScratchDir dir;
  write_file(dir / kVaultFile, text_bytes("garbage"));
  write_file(dir / kVaultBackupFile, kA);
  ASSERT_EQ(load_blob(dir.path()), kA);
  save_anew(dir.path(), kB);
  EXPECT_EQ(read_file(dir / kVaultFile), kB);
  EXPECT_EQ(read_file(dir / kVaultBackupFile), text_bytes("garbage"));
}

// A mark stands for the current file as its holder last saw it, and a save goes ahead while the
// disk still matches it. The test walks through the ways they can part: another writer's save, a
// change in place, a vault that appears and one that goes away.
TEST(VaultSave, RefusesToReplaceAVaultItDidNotLastSee) {
  const std::string changed =
      "could not save the vault: the vault changed on disk since it was opened; open it again";
  ScratchDir dir;
  const fs::path data = dir / "data";
  save_anew(data, kA);

  // Two writers that both opened blob A: the second to save finds B, not A, and leaves it.
  VaultMark first = vault_load(data).current, second = first;
  vault_save(data, kB, second);
  EXPECT_EQ(outcome([&] { vault_save(data, kC, first); }), changed);
  EXPECT_EQ(read_file(data / kVaultFile), kB);
  // The backup is A from the save of B. Had the refused save got as far as making its backup, B
  // would be here.
  EXPECT_EQ(read_file(data / kVaultBackupFile), kA);
  EXPECT_FALSE(fs::exists(data / kVaultTempFile));
  EXPECT_FALSE(fs::exists(data / kVaultBackupTempFile));
  // The mark follows its own writer's saves; opened again, the first writer may save.
  vault_save(data, kC, second);
  first = vault_load(data).current;
  vault_save(data, kA, first);
  EXPECT_EQ(read_file(data / kVaultFile), kA);

  // Other changes behind a writer's back: the same length written in place, a vault that
  // appeared where there was none, a vault that went away.
  Bytes same_length = kA;
  // Flips the lowest bit of the last octet. Size and magic stay the same, so a mark that compared
  // the size alone would miss the change.
  same_length.back() ^= 1;
  write_file(data / kVaultFile, same_length);
  EXPECT_EQ(outcome([&] { vault_save(data, kB, first); }), changed);
  ScratchDir empty;
  // Taken while the folder has no vault. This mark must not allow a save over the one that appears
  // next.
  VaultMark none = vault_load(empty.path()).current;
  save_anew(empty.path(), kA);
  EXPECT_EQ(outcome([&] { vault_save(empty.path(), kB, none); }), changed);
  VaultMark seen = vault_load(empty.path()).current;
  // A vault that went away is a change too: the save must stop and not quietly put a new one in
  // its place.
  fs::remove(empty / kVaultFile);
  EXPECT_EQ(outcome([&] { vault_save(empty.path(), kB, seen); }), changed);
  // This folder has had one successful save, which makes no backup, so a file here could come only
  // from the refused saves.
  EXPECT_EQ(read_file(empty / kVaultBackupFile), std::nullopt);
}

// A regular file at a temporary name is taken for the remains of an interrupted save and may be
// overwritten, unlike the folders, links and FIFOs of the next test. Both names are filled,
// because a save with a vault to back up uses both.
TEST(VaultSave, ALeftoverTemporaryFileIsReplaced) {
  ScratchDir dir;
  save_anew(dir.path(), kA);
  write_file(dir / kVaultTempFile, text_bytes("left by a killed save"));
  write_file(dir / kVaultBackupTempFile, text_bytes("left by a killed save"));
  save_anew(dir.path(), kB);
  EXPECT_EQ(read_file(dir / kVaultFile), kB);
  EXPECT_EQ(read_file(dir / kVaultBackupFile), kA);
  EXPECT_FALSE(fs::exists(dir / kVaultTempFile));
  EXPECT_FALSE(fs::exists(dir / kVaultBackupTempFile));
}

// Anything but a regular file at a temporary name is not the store's to remove: the save stops
// with a sentence before anything changed. Before, a folder at the backup's temporary name made
// every save drop the backup and still succeed.
TEST(VaultSave, ATemporaryNameHeldByAnythingButAFileStopsTheSaveAndKeepsBothFiles) {
  enum class Planted { folder, link_to_file, dangling_link, fifo };
  const struct {
    const char* label;
    Planted planted;
    // The words the message uses for what is in the way. Both link rows have the same ones, as the
    // message does not tell where a link leads.
    const char* what;
  } kinds[] = {
      {"folder", Planted::folder, "a folder"},
      {"link to a file elsewhere", Planted::link_to_file, "a symbolic link"},
      {"dangling link", Planted::dangling_link, "a symbolic link"},
      {"FIFO", Planted::fifo, "a special file"},
  };
  // Four kinds at each of two names make eight runs, each in a folder of its own.
  for (const char* temp : {kVaultTempFile, kVaultBackupTempFile}) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(temp) + ", " + kind.label);
      ScratchDir dir;
      const fs::path data = dir / "data";
      save_anew(data, kA);
      // The second save is needed to get a backup: the folder now holds B with A behind it, and
      // both must survive the refusal.
      save_anew(data, kB);
      const fs::path outside = dir / "outside";
      // The target of one of the links. A save that wrote through the link would destroy this
      // text.
      write_file(outside, text_bytes("keep me"));
      switch (kind.planted) {
        case Planted::folder:
          fs::create_directory(data / temp);
          break;
        case Planted::link_to_file:
          fs::create_symlink(outside, data / temp);
          break;
        case Planted::dangling_link:
          // Opening this link to create a file would make `nowhere` itself, which is checked for
          // below.
          fs::create_symlink(dir / "nowhere", data / temp);
          break;
        case Planted::fifo:
          ASSERT_EQ(::mkfifo((data / temp).c_str(), 0600), 0);
          break;
      }
      EXPECT_EQ(outcome([&] { save_anew(data, kC); }), std::string("could not save the vault: ") +
                                                           temp + " is in the way (" + kind.what +
                                                           "); move it aside");
      EXPECT_EQ(read_file(data / kVaultFile), kB);
      EXPECT_EQ(read_file(data / kVaultBackupFile), kA);
      EXPECT_EQ(read_file(outside), text_bytes("keep me"));
      EXPECT_FALSE(fs::exists(dir / "nowhere"));
      // symlink_status looks at the name itself. A plain fs::exists follows links and would report
      // the dangling one as missing.
      EXPECT_TRUE(fs::exists(fs::symlink_status(data / temp))) << "what was in the way is gone";
      for (const char* other : {kVaultTempFile, kVaultBackupTempFile}) {
        // Compares addresses, not text, which works because both loops draw on the same two
        // constants.
        if (other != temp) {
          EXPECT_FALSE(fs::exists(fs::symlink_status(data / other)));
        }
      }
      // A damaged current file still falls back on the backup, which is what the issue lost.
      write_file(data / kVaultFile, text_bytes("damaged"));
      // A load does not look at the temporary names, so what is in the way there does not hinder
      // it.
      EXPECT_EQ(load_blob(data), kA);
      // Moved aside, the next save goes through.
      fs::rename(data / temp, dir / "moved");
      EXPECT_EQ(outcome([&] { save_anew(data, kC); }), "ok");
      // The save copied the damaged current file over A, as it does with whatever it replaces.
      EXPECT_EQ(read_file(data / kVaultBackupFile), text_bytes("damaged"));
    }
  }
}

TEST(VaultSave, AFolderAtTheVaultNameFailsAndLeavesEverythingAsItWas) {
  ScratchDir dir;
  fs::create_directory(dir / kVaultFile);
  write_file(dir / kVaultBackupFile, kA);
  // A default mark is handed straight to vault_save. save_anew would load first, and the folder
  // would make that load fail with the reading message instead of the saving one.
  VaultMark none;
  EXPECT_EQ(outcome([&] { vault_save(dir.path(), kB, none); }),
            "could not save the vault: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(dir / kVaultFile));
  EXPECT_EQ(read_file(dir / kVaultBackupFile), kA);
  EXPECT_FALSE(fs::exists(dir / kVaultTempFile));
}

TEST(VaultSave, AFileWhereTheFolderShouldBeIsAnError) {
  ScratchDir dir;
  write_file(dir / "data", text_bytes("a file"));
  VaultMark none;
  std::string result = outcome([&] { vault_save(dir / "data", kA, none); });
  // Just the start of the message and the presence of an error number are fixed, so the test does
  // not depend on which system call runs into the file.
  EXPECT_EQ(result.rfind("could not save the vault: ", 0), 0u) << result;
  EXPECT_NE(result.find("(os error "), std::string::npos) << result;
}

// A folder cannot be removed as a file, so planting one makes the wipe fail at a chosen step, and
// what is left shows how far it got. With a folder at the backup name the current file is gone but
// the temporary one stays, which gives the order: current, backup, temporary.
TEST(VaultWipe, RemovesTheThreeFilesInOrderAndStopsAtTheFirstFailure) {
  struct {
    const char* label;
    std::map<std::string, Entry> files;
    std::string result;
    std::vector<std::string> left;
  } cases[] = {
      {"all three",
       {{kVaultFile, Entry::blob_a},
        {kVaultBackupFile, Entry::blob_b},
        {kVaultTempFile, Entry::blob_a}},
       "ok",
       {}},
      {"only a leftover temporary file", {{kVaultTempFile, Entry::blob_a}}, "ok", {}},
      {"nothing there", {}, "ok", {}},
      {"other files stay",
       {{kVaultFile, Entry::blob_a}, {"notes.txt", Entry::blob_b}},
       "ok",
       {"notes.txt"}},
      {"current is a folder",
       {{kVaultFile, Entry::folder},
        {kVaultBackupFile, Entry::blob_b},
        {kVaultTempFile, Entry::blob_a}},
       "could not wipe the vault: Is a directory (os error 21)",
       {kVaultFile, kVaultBackupFile, kVaultTempFile}},
      {"backup is a folder",
       {{kVaultFile, Entry::blob_a},
        {kVaultBackupFile, Entry::folder},
        {kVaultTempFile, Entry::blob_a}},
       "could not wipe the vault: Is a directory (os error 21)",
       {kVaultBackupFile, kVaultTempFile}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    for (const auto& [name, entry] : c.files) plant(dir / name, entry);
    EXPECT_EQ(outcome([&] { vault_wipe(dir.path()); }), c.result);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
    // A directory iterator gives entries in no fixed order, so both lists are sorted before they
    // are compared.
    std::sort(left.begin(), left.end());
    auto expected = c.left;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
  }
}

TEST(VaultWipe, CreatesNothingWhenThereIsNoFolder) {
  ScratchDir dir;
  // A missing folder counts as already wiped; an exception here would fail the test.
  vault_wipe(dir / "missing");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// The remaining tests mount small file systems in a private mount namespace. Without namespaces
// they are skipped, except where every test must run (QUORVEL_REQUIRE_ALL=1, as the test command
// sets it): there a machine that cannot run them is a failure.
#define RUN_IN_PRIVATE_MOUNTS(...)                                                             \
  do {                                                                                         \
    auto text = in_private_mounts(__VA_ARGS__);                                                \
    if (!text && every_test_must_run()) FAIL() << "mount and user namespaces are needed here"; \
    if (!text) GTEST_SKIP() << "mount namespaces are not available on this machine";           \
    report = *text;                                                                            \
  } while (0)

TEST(VaultSaveOnRealFaults, AFullDiskKeepsTheOldVault) {
  ScratchDir dir;
  // The macro assigns to a variable of this name. It has to be used in the test body itself,
  // because FAIL and GTEST_SKIP return from the function they stand in.
  std::string report;
  RUN_IN_PRIVATE_MOUNTS([&] {
    // The child gathers lines of text and the parent compares them, since a gtest failure recorded
    // in the child would be lost when that process ends.
    std::string r;
    mount_tmpfs(dir.path(), 64);  // 16 pages
    // Each blob takes 40 KiB, 10 of the 16 pages. The first save fits, but old and new side by
    // side would need 20, so the second runs out of space while writing.
    const Bytes old_blob = make_blob(10, 40 * 1024), new_blob = make_blob(11, 40 * 1024);
    note(r, "first", outcome([&] { save_anew(dir.path(), old_blob); }));
    note(r, "second", outcome([&] { save_anew(dir.path(), new_blob); }));
    note(r, "current is old", read_file(dir / kVaultFile) == old_blob ? "yes" : "no");
    note(r, "load is old", load_blob(dir.path()) == old_blob ? "yes" : "no");
    // The failed save must clean up after itself, or its partial file would go on filling the
    // disk.
    note(r, "temporary left", fs::exists(dir / kVaultTempFile) ? "yes" : "no");
    // The hand-out meets the same limit: it wants 10 pages while the old vault holds 10 of the 16.
    note(r, "hand-out", outcome([&] { save_new_file(dir / "Quorvel", "x.json", new_blob); }));
    return r;
  });
  EXPECT_EQ(report,
            "first: ok\n"
            "second: could not save the vault: No space left on device (os error 28)\n"
            "current is old: yes\n"
            "load is old: yes\n"
            "temporary left: no\n"
            "hand-out: could not save: No space left on device (os error 28)\n");
}

TEST(VaultSaveOnRealFaults, ABackupThatDoesNotFitIsDroppedNotLeftHalfWritten) {
  ScratchDir dir;
  std::string report;
  RUN_IN_PRIVATE_MOUNTS([&] {
    std::string r;
    mount_tmpfs(dir.path(), 48);  // 12 pages: the current file and the temporary one, no backup
    // Each blob takes 6 pages, so the old and the new vault fill all 12 and a backup copy would
    // need 6 more. The save puts the new vault first: it reports success, and no partial backup is
    // left that could pass for an earlier vault.
    const Bytes a = make_blob(20, 24 * 1024), b = make_blob(21, 24 * 1024);
    note(r, "first", outcome([&] { save_anew(dir.path(), a); }));
    note(r, "second", outcome([&] { save_anew(dir.path(), b); }));
    note(r, "current is new", read_file(dir / kVaultFile) == b ? "yes" : "no");
    note(r, "backup exists", fs::exists(dir / kVaultBackupFile) ? "yes" : "no");
    return r;
  });
  EXPECT_EQ(report, "first: ok\nsecond: ok\ncurrent is new: yes\nbackup exists: no\n");
}

TEST(VaultSaveOnRealFaults, AReadOnlyFolderRefusesSavesAndWipesButStillLoads) {
  ScratchDir dir;
  std::string report;
  RUN_IN_PRIVATE_MOUNTS([&] {
    std::string r;
    mount_tmpfs(dir.path(), 256);
    // The vault has to be in place before the remount, as nothing can be written afterwards.
    save_anew(dir.path(), kA);
    remount_read_only(dir.path());
    // The load inside save_anew still works on a read-only mount, so the error comes from the save
    // and its message says so.
    note(r, "save", outcome([&] { save_anew(dir.path(), kB); }));
    note(r, "load is old", load_blob(dir.path()) == kA ? "yes" : "no");
    note(r, "wipe", outcome([&] { vault_wipe(dir.path()); }));
    note(r, "hand-out", outcome([&] { save_new_file(dir.path(), "x.json", kB); }));
    // Loading from the missing `sub` gives an empty result and no error, so what fails is the
    // save, which cannot make the folder.
    note(r, "new folder", outcome([&] { save_anew(dir / "sub", kB); }));
    return r;
  });
  EXPECT_EQ(report,
            "save: could not save the vault: Read-only file system (os error 30)\n"
            "load is old: yes\n"
            "wipe: could not wipe the vault: Read-only file system (os error 30)\n"
            "hand-out: could not save: Read-only file system (os error 30)\n"
            "new folder: could not save the vault: Read-only file system (os error 30)\n");
}

}  // namespace
}  // namespace quorvel::files
