/*
 * Turns the program's arguments into a mode for the caller to act on, and prints the usage or
 * version text. Both print functions return the process's exit status.
 */
#include "command_line.hpp"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "app_config.hpp"
#include "files/file_error.hpp"
#include "fingerprint.hpp"

namespace quorvel {
namespace {

#ifdef QUORVEL_AUTOMATION
constexpr const char* kUsage =
    "usage: quorvel [--version | --automation | --automation --mock-camera]";
#else
constexpr const char* kUsage = "usage: quorvel [--version]";
#endif

}  // namespace

CommandLine read_command_line(int argc, char** argv) {
  if (argc <= 1) return {};
  // Holds the argument only when there is exactly one, so `--version` followed by anything else
  // falls through to the usage mode.
  const std::string_view only = argc == 2 ? argv[1] : "";
  if (only == "--version") return {CommandLine::Mode::kVersion};
#ifdef QUORVEL_AUTOMATION
  if (only == "--automation") return {CommandLine::Mode::kWindow, true};
  if (argc == 3 && std::string_view(argv[1]) == "--automation" &&
      std::string_view(argv[2]) == "--mock-camera") {
    // The values fill mode, automation and mock_camera in the order they are declared.
    return {CommandLine::Mode::kWindow, true, true};
  }
#endif
  return {CommandLine::Mode::kUsage};
}

int print_usage() {
  std::fprintf(stderr, "%s\n", kUsage);
  return 2;
}

int print_version() {
  const Fingerprint fingerprint = executable_fingerprint();
  // Checked before anything is printed, so a failed fingerprint leaves standard output empty.
  if (fingerprint.sha256.empty()) {
    std::fprintf(stderr, "quorvel: %s\n", fingerprint.error.c_str());
    return 1;
  }
  // The version is printed by length, which needs no terminating zero; the precision argument must
  // be an int.
  std::printf("quorvel %.*s\nsha256: %s\n", static_cast<int>(config::kVersion.size()),
              config::kVersion.data(), fingerprint.sha256.c_str());
  // A version that could not be written (a full disk) is a failure, not a printed version.
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "quorvel: could not write the version: %s\n",
                 files::os_reason(errno).c_str());
    return 1;
  }
  return 0;
}

}  // namespace quorvel
