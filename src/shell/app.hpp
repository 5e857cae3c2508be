// The desktop program: one window holding one web view that shows the embedded page.
#pragma once

namespace quorvel::shell {

// Runs the program until its window is closed; returns the process's exit status.
int run(int argc, char** argv);

}  // namespace quorvel::shell
