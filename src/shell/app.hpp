// The desktop program: one window holding one web view that shows the embedded page.
#pragma once

#include <string>

namespace quorvel::shell {

// Runs the program until its window is closed; returns the process's exit status.
// `automation`: let WebKitWebDriver drive the window (test build only).
// `executable_sha256`: the fingerprint the app flags report (empty: unknown).
int run(bool automation, std::string executable_sha256);

}  // namespace quorvel::shell
