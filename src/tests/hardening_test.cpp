// The process hardening, run in child processes so that the test runner itself keeps its
// settings: the shipped program writes no core file and cannot be attached to or read.
#include "hardening.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel {
namespace {

// Hardens a child process and returns what it then reports: dumpable flag * 10 + core limit
// (0 or 1 for any other limit), or -1 when hardening failed.
int harden_in_child(Hardening hardening) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!harden_process(hardening)) ::_exit(255);
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    const int dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    ::_exit(dumpable * 10 + (core.rlim_cur == 0 && core.rlim_max == 0 ? 0 : 1));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
}

TEST(Hardening, TheShippedProgramCannotBeDumpedTheTestBuildCanBeAttached) {
  EXPECT_EQ(harden_in_child({}), 0) << "dumpable, or a core limit left";
  EXPECT_EQ(harden_in_child({.debuggable = true}), 10) << "no core limit, or not attachable";
}

}  // namespace
}  // namespace quorvel
