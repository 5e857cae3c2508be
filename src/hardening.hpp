// Keeping the host's memory out of files and out of other processes' reach.
//
// The host holds a seed while it builds a key tree. A core file written after a crash would put
// whatever memory still holds it on disk, where it outlives the process; so would a debugger of
// the same user attached to the running program. Both are switched off at start-up, before any
// secret arrives.
#pragma once

namespace quorvel {

struct Hardening {
  // False in the shipped program: no core file, and no other process of the user may attach to
  // it or read its memory (PR_SET_DUMPABLE 0). The automation test build keeps it attachable so
  // that a test can take a core image with gcore and search it for secrets.
  bool debuggable = false;
};

// Sets the core file limit to zero and, unless `debuggable`, makes the process undumpable.
// Returns false when the system refused either.
bool harden_process(Hardening hardening);

}  // namespace quorvel
