// Figures of the native tree builder, one a line as "name: value unit":
//   keccak_perms_per_s_<form>  Keccak-f[1600] permutations a second on one core, every lane
//                              counted, for each form this processor runs, and for a textbook
//                              loop implementation kept here only as the yardstick
//   tree_ms_one_thread, tree_ms_all_threads   one whole tree, best of several builds
//   tree_peak_rss_mb           peak resident memory of a process that builds one tree
// Each figure is the best of several runs, since other work on the machine only slows a run.
// bench/run adds the JavaScript build and the ratio.
#ifdef _WIN32
#include <windows.h>
// After <windows.h>, which it needs.
#include <psapi.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include "keccak.hpp"
#include "keccak_impl.hpp"
#include "tree.hpp"

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

// Keccak-f[1600] as textbooks write it: 25 lanes in an array, loops over x and y with index
// arithmetic, rho and pi as one walk over a table of positions and offsets, a table of round
// constants. Only here as the yardstick for the portable form.
void textbook_permute(std::uint64_t a[25]) {
  static const std::uint64_t constants[24] = {
      0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000,
      0x000000000000808b, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
      0x000000000000008a, 0x0000000000000088, 0x0000000080008009, 0x000000008000000a,
      0x000000008000808b, 0x800000000000008b, 0x8000000000008089, 0x8000000000008003,
      0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
      0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008};
  static const int offsets[24] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                  27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
  static const int positions[24] = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                                    15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};
  auto rol = [](std::uint64_t v, int n) { return (v << n) | (v >> (64 - n)); };
  for (int round = 0; round < 24; ++round) {
    std::uint64_t c[5];
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) {
      const std::uint64_t d = c[(x + 4) % 5] ^ rol(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
    }
    std::uint64_t carried = a[1];
    for (int t = 0; t < 24; ++t) {
      const int j = positions[t];
      const std::uint64_t saved = a[j];
      a[j] = rol(carried, offsets[t]);
      carried = saved;
    }
    for (int y = 0; y < 25; y += 5) {
      std::uint64_t row[5];
      for (int x = 0; x < 5; ++x) row[x] = a[y + x];
      for (int x = 0; x < 5; ++x) a[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
    }
    a[0] ^= constants[round];
  }
}

// Best rate of `calls` calls of `f` a second, over `trials` timed runs.
double best_rate(int trials, int calls, const std::function<void()>& f) {
  double best = 0;
  for (int t = 0; t < trials; ++t) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) f();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (calls / seconds > best) best = calls / seconds;
  }
  return best;
}

double best_tree_ms(int trials, unsigned workers) {
  double best = 1e18;
  for (int t = 0; t < trials; ++t) {
    tree::BuildRequest request;
    request.seed.fill(0x5a);
    const auto start = Clock::now();
    const auto wire = tree::build_tree(request, {.workers = workers});
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (wire.size() != tree::kWireSize) std::abort();
    if (ms < best) best = ms;
  }
  return best;
}

#ifdef _WIN32
// Peak working set of this process after one more tree on all threads: Windows has no fork, and
// the builds before this one needed no more than it does.
double build_peak_rss_mb() {
  tree::BuildRequest request;
  request.seed.fill(0x5a);
  if (tree::build_tree(request).size() != tree::kWireSize) return -1;
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return counters.PeakWorkingSetSize / (1024.0 * 1024.0);
}
#else
// Peak resident memory of a child process that builds one tree on all threads.
double build_peak_rss_mb() {
  const pid_t child = fork();
  if (child == 0) {
    tree::BuildRequest request;
    request.seed.fill(0x5a);
    const auto wire = tree::build_tree(request);
    _exit(wire.size() == tree::kWireSize ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child || status != 0) return -1;
  return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}
#endif

}  // namespace

int main() {
  std::uint64_t state[25 * 8] = {};
  // The yardstick first, checked on the all-zero state (first word F1258F7940E1DDE7).
  std::uint64_t lanes[25] = {};
  textbook_permute(lanes);
  if (lanes[0] != 0xF1258F7940E1DDE7u) std::abort();
  const double textbook = best_rate(15, 20000, [&] { textbook_permute(lanes); });
  std::printf("keccak_perms_per_s_textbook: %.0f perm/s\n", textbook);
  const double portable = best_rate(15, 20000, [&] { keccak::detail::permute_x1(state); });
  std::printf("keccak_perms_per_s_portable: %.0f perm/s\n", portable);
  std::printf("portable_vs_textbook: %.2f x\n", portable / textbook);
  double widest = portable;
#if QUORVEL_X86_SIMD
  const keccak::Level level = keccak::detected_level();
  if (level >= keccak::Level::kAvx2) {
    widest = 4 * best_rate(15, 10000, [&] { keccak::detail::permute_x4(state); });
    std::printf("keccak_perms_per_s_avx2: %.0f perm/s\n", widest);
  } else {
    std::printf("keccak_perms_per_s_avx2: unsupported\n");
  }
  if (level >= keccak::Level::kAvx512) {
    widest = 8 * best_rate(15, 10000, [&] { keccak::detail::permute_x8(state); });
    std::printf("keccak_perms_per_s_avx512: %.0f perm/s\n", widest);
  } else {
    std::printf("keccak_perms_per_s_avx512: unsupported\n");
  }
#endif
  const unsigned workers = tree::default_workers();
  std::printf("tree_lanes: %u lanes (%s)\n", keccak::lanes(keccak::active_level()),
              keccak::level_name(keccak::active_level()));
  std::printf("tree_workers: %u threads\n", workers);

  // A tree is 1,024 leaves of 2,095 permutations plus the public seed and 1,023 inner nodes.
  const double tree_perms = 1024.0 * 2095 + 1 + 1023;
  const double limit_ms = 1000 * tree_perms / (widest * workers);
  std::printf("tree_limit_ms: %.1f ms\n", limit_ms);
  std::printf("tree_ms_one_thread: %.1f ms\n", best_tree_ms(9, 1));
  const double all = best_tree_ms(25, workers);
  std::printf("tree_ms_all_threads: %.1f ms\n", all);
  std::printf("tree_vs_limit: %.2f x\n", all / limit_ms);
  std::printf("tree_peak_rss_mb: %.1f MB\n", build_peak_rss_mb());
  return 0;
}
