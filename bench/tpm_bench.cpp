// Benchmark of the seed's TPM counter: what one increment costs (open the TPM, read, increment,
// read again, close) against swtpm, a software TPM 2.0 that the benchmark starts itself. A
// hardware TPM is slower: its NV writes take milliseconds. One figure a line, "name: value unit".
// Figures only: nothing here passes or fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <vector>

#include "swtpm.hpp"
#include "tpm/nv_counter.hpp"

int main() {
  using Clock = std::chrono::steady_clock;
  namespace tpm = quorvel::tpm;
  tpm::silence_library_log();
  try {
    tpm::testing::Swtpm swtpm;
    tpm::AuthValue auth;
    auth.fill(0x42);
    constexpr int kRounds = 41;
    std::vector<double> ms;
    for (int i = 0; i <= kRounds; ++i) {
      const auto t0 = Clock::now();
      const tpm::CounterAnswer answer =
          tpm::use_counter(swtpm.tcti(), tpm::CounterOp::kIncrement, tpm::kFirstIndex, auth);
      const auto t1 = Clock::now();
      if (answer.state != tpm::CounterState::kOk) {
        std::fprintf(stderr, "the increment answered %s: %s\n",
                     tpm::counter_state_name(answer.state), answer.reason.c_str());
        return 1;
      }
      // The first one defines the counter too.
      if (i > 0) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("tpm_increment_ms: %.2f ms\n", ms[ms.size() / 2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "no software TPM: %s\n", e.what());
    return 1;
  }
  return 0;
}
