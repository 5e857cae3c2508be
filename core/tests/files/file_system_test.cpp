// Which file systems share a folder's lock: the magic-number table, and real mounts (a tmpfs and
// an overlay whose upper layer is a data folder) in a private mount namespace.
#include "files/file_system.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstring>

#include "files/folder_lock.hpp"
#include "test_support.hpp"

namespace quorvel::files {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// A pure table check: the magic numbers go straight to classify_file_system, so no mount is
// needed. The last row fixes the fallback, where an unlisted number is named by its hex text and
// counts as sharing locks.
TEST(FileSystemKind, OnlyTheKindsKnownToSplitLocksAreFlagged) {
  const struct {
    std::uint64_t magic;
    const char* name;
    bool shared;
  } cases[] = {
      {0xEF53, "ext2/3/4", true},       {0x9123683E, "btrfs", true},    {0x58465342, "xfs", true},
      {0x01021994, "tmpfs", true},      {0x794C7630, "overlay", false}, {0x65735546, "fuse", false},
      {0x6969, "nfs", false},           {0xFE534D42, "smb2", false},    {0xFF534D42, "cifs", false},
      {0x12345678, "0x12345678", true},
  };
  for (const auto& c : cases) {
    const FileSystemKind kind = classify_file_system(c.magic);
    EXPECT_EQ(kind.name, c.name) << c.magic;
    EXPECT_EQ(kind.shared_locks, c.shared) << c.magic;
  }
}

TEST(FileSystemKind, AFolderNotMadeYetCountsAsTheFileSystemItWillBeMadeOn) {
  ScratchDir dir;
  const auto here = file_system_of(dir.path());
  ASSERT_TRUE(here.has_value());
  // Neither path exists yet, so the answer has to match that of the scratch folder itself. The
  // second path also goes through ".." under a folder that is missing, which the kernel could not
  // resolve.
  for (const fs::path& p : {dir / "not" / "made" / "yet", dir / "not" / ".." / "x"}) {
    const auto kind = file_system_of(p);
    ASSERT_TRUE(kind.has_value()) << p;
    EXPECT_EQ(kind->name, here->name) << p;
  }
  write_file(dir / "file", text_bytes("x"));
  EXPECT_EQ(file_system_of(dir / "file" / "data")->name, here->name);
  // Only the presence of an answer is checked, because the working directory may lie on a file
  // system of a different kind.
  EXPECT_TRUE(file_system_of("relative/data").has_value());
}

// Without namespaces this is skipped, except where every test must run.
TEST(FileSystemKind, AnOverlayOverTheDataFolderIsFlaggedAndDoesNotShareItsLock) {
  ScratchDir dir;
  // The body collects its findings in one string, which is compared as a whole after it returns.
  auto report = in_private_mounts([&] {
    std::string r;
    // The tmpfs makes the kind under "upper" known, whatever the scratch folder lies on. It also
    // puts "upper" and "work" on one file system, as overlay mounts require.
    mount_tmpfs(dir.path(), 1024);
    for (const char* sub : {"lower", "upper", "work", "merged"}) fs::create_directory(dir / sub);
    const std::string options = "lowerdir=" + (dir / "lower").string() +
                                ",upperdir=" + (dir / "upper").string() +
                                ",workdir=" + (dir / "work").string();
    // Returning text here makes a failed overlay mount fail the final comparison; only an empty
    // report leads to the skip.
    if (::mount("overlay", (dir / "merged").c_str(), "overlay", 0, options.c_str()) != 0) {
      return std::string("overlay mount failed: ") + std::strerror(errno);
    }
    fs::create_directory(dir / "merged" / "data");  // lands in upper/data
    r += "upper: " + file_system_of(dir / "upper" / "data")->name + "\n";
    auto merged = file_system_of(dir / "merged" / "data");
    r += "merged: " + merged->name + (merged->shared_locks ? " shared" : " split") + "\n";
    // The fault the flag warns of: one folder, two locks.
    auto first = FolderLock::acquire(dir / "upper" / "data", "");
    // The first lock is still in scope, so getting this one too means that both are held at once.
    auto second = FolderLock::acquire(dir / "merged" / "data", "");
    r += std::string("second lock taken: ") + (first && second ? "yes" : "no") + "\n";
    return r;
  });
  // This has to come before the skip, which would otherwise hide the missing namespaces where
  // every test must run.
  if (!report && every_test_must_run()) FAIL() << "mount and user namespaces are needed here";
  if (!report) GTEST_SKIP() << "mount namespaces are not available on this machine";
  EXPECT_EQ(*report, "upper: tmpfs\nmerged: overlay split\nsecond lock taken: yes\n");
}

}  // namespace
}  // namespace quorvel::files
