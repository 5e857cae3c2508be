// The counterpart of ../files/fault_shim.c on Windows, where there is no LD_PRELOAD: the test
// program's own import table is rewritten so that its calls of the file functions below go
// through this shim, which counts them while armed and fails the Nth call of one kind with a
// chosen error code. The file layer is linked into the test program, so its calls are the
// program's calls; no helper process is needed.
//
//   call  CreateFileW | WriteFile | ReadFile | FlushFileBuffers | MoveFileExW | DeleteFileW |
//         CreateDirectoryW
//
// A failed call does nothing and returns the function's failure value with the error code set
// through SetLastError, as the system would.
#pragma once

#include <map>
#include <string>

namespace quorvel::files::testing {

class FaultShim {
 public:
  // Fails the `nth` call of `call` made from now on (1 is the first); `nth` 0 fails nothing and
  // only counts. Installs the shim on first use.
  FaultShim(const std::string& call, int nth, unsigned long error);
  ~FaultShim();  // disarms
  FaultShim(const FaultShim&) = delete;
  FaultShim& operator=(const FaultShim&) = delete;

  // The calls of each kind made while armed.
  std::map<std::string, int> counts() const;
  // True once the chosen call was failed.
  bool fired() const;
};

// The kinds the shim knows, in the order of the list above.
const char* const kShimCalls[] = {"CreateFileW",      "WriteFile",   "ReadFile",
                                  "FlushFileBuffers", "MoveFileExW", "DeleteFileW",
                                  "CreateDirectoryW"};

}  // namespace quorvel::files::testing
