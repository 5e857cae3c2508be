// Quorvel: the offline signer. No network access, by design.
#include <cstdio>

#include "command_line.hpp"
#include "commands/single_copy.hpp"
#include "fingerprint.hpp"
#include "hardening.hpp"
#include "shell/app.hpp"
#include "tpm/nv_counter.hpp"

int main(int argc, char** argv) {
  const quorvel::CommandLine line = quorvel::read_command_line(argc, argv);
  if (line.mode == quorvel::CommandLine::Mode::kUsage) return quorvel::print_usage();
  if (line.mode == quorvel::CommandLine::Mode::kVersion) return quorvel::print_version();

#ifdef QUORVEL_AUTOMATION
  quorvel::harden_process({.debuggable = true});
#else
  quorvel::harden_process({});
#endif
  quorvel::tpm::silence_library_log();
  // A second copy on the same data directory could sign with a leaf the first already burned.
  quorvel::SingleCopy single = quorvel::claim_data_directory();
  if (!single.refusal.empty()) {
    std::fprintf(stderr, "%s\n", single.refusal.c_str());
    return 1;
  }
  return quorvel::shell::run({.automation = line.automation, .mock_camera = line.mock_camera},
                             quorvel::executable_fingerprint().sha256);
}
