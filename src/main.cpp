// Quorvel: the offline signer. No network access, by design.
#include <cstdio>

#include "commands/single_copy.hpp"
#include "hardening.hpp"
#include "shell/app.hpp"

int main(int argc, char** argv) {
#ifdef QUORVEL_AUTOMATION
  quorvel::harden_process({.debuggable = true});
#else
  quorvel::harden_process({});
#endif
  // A second copy on the same data directory could sign with a leaf the first already burned.
  quorvel::SingleCopy single = quorvel::claim_data_directory();
  if (!single.refusal.empty()) {
    std::fprintf(stderr, "%s\n", single.refusal.c_str());
    return 1;
  }
  return quorvel::shell::run(argc, argv);
}
