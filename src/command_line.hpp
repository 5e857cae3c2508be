// The command line. The program takes no input from it: the shipped build knows only
// `--version`, and the test build (QUORVEL_AUTOMATION) also `--automation` for WebKitWebDriver,
// optionally followed by `--mock-camera` for WebKit's test camera.
// Anything else is a mistake, answered with the usage line and exit status 2, before any window
// or file is touched.
#pragma once

namespace quorvel {

struct CommandLine {
  enum class Mode { kWindow, kVersion, kUsage };
  Mode mode = Mode::kWindow;
  bool automation = false;
  bool mock_camera = false;
};

CommandLine read_command_line(int argc, char** argv);

// Writes the usage line to standard error; returns the exit status 2.
int print_usage();

// Writes "quorvel <version>" and "sha256: <fingerprint>" to standard output; returns 0, or 1
// with the reason on standard error when the executable cannot be read.
int print_version();

}  // namespace quorvel
