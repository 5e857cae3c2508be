// The desktop program: one window holding one web view that shows the embedded page.
#pragma once

#include <string>

namespace quorvel::shell {

struct Options {
  // Let WebKitWebDriver drive the window (test build only).
  bool automation = false;
  // Under automation, WebKit's test camera stands in for the computer's cameras.
  bool mock_camera = false;
};

// Runs the program until its window is closed; returns the process's exit status.
// `executable_sha256`: the fingerprint the app flags report (empty: unknown).
int run(const Options& options, std::string executable_sha256);

}  // namespace quorvel::shell
