// One running copy per data directory, checked across real processes.
#include "files/instance_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.hpp"

namespace quorvel::files {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// A helper process that takes the lock of `data_dir` and holds it until its standard input
// closes. Returns its pid and the write end of its standard input once it said "locked".
struct Holder {
  pid_t pid;
  int stdin_fd;
};

Holder start_holder(const fs::path& data_dir, const fs::path& lock_folder) {
  int to_child[2], from_child[2];
  EXPECT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::execl(QUORVEL_VAULT_TOOL, QUORVEL_VAULT_TOOL, "lock", data_dir.c_str(), lock_folder.c_str(),
            nullptr);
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

std::string try_lock(const fs::path& data_dir, const fs::path& lock_folder) {
  return run_program({QUORVEL_VAULT_TOOL, "lock", data_dir, lock_folder, "--no-wait"}, {}).out;
}

TEST(InstanceLock, ASecondCopyOnTheSameFolderIsRefusedAnotherFolderIsNot) {
  ScratchDir dir, locks;
  fs::create_directories(dir / "data");
  Holder first = start_holder(dir / "data", locks.path());

  // Other spellings of the same folder, including one that does not exist yet, and another folder.
  fs::create_symlink(dir / "data", dir / "link");
  EXPECT_EQ(try_lock(dir / "data", locks.path()), "busy\n");
  EXPECT_EQ(try_lock(dir / "data/", locks.path()), "busy\n");
  EXPECT_EQ(try_lock(dir / "link", locks.path()), "busy\n");
  EXPECT_EQ(try_lock(dir / "data" / ".." / "data", locks.path()), "busy\n");
  EXPECT_EQ(try_lock(dir / "other", locks.path()), "locked\n");

  // Nothing was created in the data folder, and the lock goes with the holder, even when killed.
  EXPECT_TRUE(fs::is_empty(dir / "data"));
  ::kill(first.pid, SIGKILL);
  ::waitpid(first.pid, nullptr, 0);
  ::close(first.stdin_fd);
  EXPECT_EQ(try_lock(dir / "data", locks.path()), "locked\n");
}

TEST(InstanceLock, AFolderThatDoesNotExistYetHasAStableKey) {
  ScratchDir dir, locks;
  auto before = InstanceLock::lock_file_for(dir / "later", locks.path());
  fs::create_directory(dir / "later");
  EXPECT_EQ(InstanceLock::lock_file_for(dir / "later", locks.path()), before);
  EXPECT_EQ(before.parent_path(), locks.path());
  EXPECT_NE(InstanceLock::lock_file_for(dir / "sooner", locks.path()), before);
}

}  // namespace
}  // namespace quorvel::files
