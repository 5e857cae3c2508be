// A child process that takes the lock of a folder as another running copy of the program would
// (the data-folder lock and the witness lock are the same kind: flock on the folder itself), and
// holds it until the object goes away.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "files/folder_lock.hpp"

namespace quorvel::files::testing {

class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& folder) {
    int ready[2], hold[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(hold), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      auto lock = FolderLock::acquire(folder, "");
      char c = lock ? 'y' : 'n';
      if (::write(ready[1], &c, 1) != 1) ::_exit(1);
      while (::read(hold[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    ::close(ready[0]);
    release_fd_ = hold[1];
  }
  ~LockHolder() {
    ::close(release_fd_);
    ::waitpid(pid_, nullptr, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  pid_t pid_;
  int release_fd_;
};

}  // namespace quorvel::files::testing
