#include "hardening.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace quorvel {

bool harden_process(Hardening hardening) {
  const rlimit no_core{0, 0};
  bool done = ::setrlimit(RLIMIT_CORE, &no_core) == 0;
  if (!hardening.debuggable) {
    done = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && done;
  } else {
    // Where the system only lets a process's ancestors attach (Yama), let the test's gcore in.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  }
  return done;
}

}  // namespace quorvel
