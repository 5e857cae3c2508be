// One running copy per data folder, checked across real processes.
#include "files/folder_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files/file_error.hpp"
#include "test_support.hpp"

namespace quorvel::files {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// A helper process that takes the lock of `folder` and holds it until its standard input closes.
// Returns its pid and the write end of its standard input once it said "locked".
struct Holder {
  pid_t pid;
  int stdin_fd;
};

Holder start_holder(const fs::path& folder) {
  int to_child[2], from_child[2];
  EXPECT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::execl(QUORVEL_VAULT_TOOL, QUORVEL_VAULT_TOOL, "lock", folder.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  char answer[16] = {};
  ssize_t n = ::read(from_child[0], answer, sizeof answer - 1);
  ::close(from_child[0]);
  EXPECT_GT(n, 0);
  EXPECT_STREQ(answer, "locked\n");
  return {pid, to_child[1]};
}

// Another process, with another environment, trying the lock of `folder`.
std::string try_lock(const fs::path& folder) {
  return run_program({QUORVEL_VAULT_TOOL, "lock", folder, "--no-wait"},
                     {"TMPDIR=/nonexistent", "XDG_RUNTIME_DIR=/elsewhere"})
      .out;
}

TEST(FolderLock, HeldOnTheFolderItselfHoweverItIsReached) {
  ScratchDir dir;
  fs::create_directories(dir / "data");
  fs::create_directories(dir / "other");
  Holder first = start_holder(dir / "data");

  fs::create_symlink(dir / "data", dir / "link");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_EQ(try_lock("data"), "busy\n");
  fs::current_path(cwd);
  EXPECT_EQ(try_lock(dir / "data"), "busy\n");
  EXPECT_EQ(try_lock(dir / "data/"), "busy\n");
  EXPECT_EQ(try_lock(dir / "link"), "busy\n");
  EXPECT_EQ(try_lock(dir / "other" / ".." / "data"), "busy\n");
  EXPECT_EQ(try_lock(dir / "other"), "locked\n");
  // Within one process too: a second lock of the same folder is refused.
  EXPECT_EQ(FolderLock::acquire(dir / "link", "").has_value(), false);

  // Nothing was created in the folder, and the lock goes with the holder, even when killed.
  EXPECT_TRUE(fs::is_empty(dir / "data"));
  ::kill(first.pid, SIGKILL);
  ::waitpid(first.pid, nullptr, 0);
  ::close(first.stdin_fd);
  EXPECT_EQ(try_lock(dir / "data"), "locked\n");
}

TEST(FolderLock, KnowsWhenItsFolderWasReplaced) {
  ScratchDir dir;
  fs::create_directories(dir / "data");
  auto lock = FolderLock::acquire(dir / "data", "");
  ASSERT_TRUE(lock.has_value());
  EXPECT_TRUE(lock->holds(dir / "data"));
  fs::rename(dir / "data", dir / "moved");
  EXPECT_FALSE(lock->holds(dir / "data"));
  fs::create_directories(dir / "data");
  EXPECT_FALSE(lock->holds(dir / "data"));
  EXPECT_EQ(try_lock(dir / "data"), "locked\n");
  EXPECT_EQ(try_lock(dir / "moved"), "busy\n");
}

TEST(FolderLock, AMissingFolderIsAnError) {
  ScratchDir dir;
  try {
    FolderLock::acquire(dir / "missing", "could not lock: ");
    FAIL() << "locked a folder that does not exist";
  } catch (const FileError& e) {
    EXPECT_STREQ(e.what(), "could not lock: No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace quorvel::files
