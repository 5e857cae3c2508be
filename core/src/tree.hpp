// The native key-tree builder: the 1,024 leaf hashes of one account generation computed on all
// processors, the 1,023 inner nodes above them, and the 65,568-octet tree wire
//   root (32) | public seed (32) | packed tree (65,504: the 2,047 nodes, leaves first).
//
// Calling sequence: parse_seed_hex fills a BuildRequest from the page's seed text; build_tree
// runs the whole build on the calling thread, which only starts, waits for and merges workers;
// progress() may be read from any thread at any time.
//
// Sharing the work: workers take leaves from one atomic next-leaf counter, a group of
// consecutive leaves per addition (one leaf per lane of the Keccak form in use, so 8 with
// AVX-512), until the counter passes 1,024. Each leaf is computed by exactly one worker and the
// counter is the only coordination; faster workers simply take more groups. Each worker keeps
// its own list of (leaf, hash) pairs, merged into the leaf slots by leaf number after all have
// ended, so the hot path has no lock, no shared write and no allocation. Worker count and group
// size decide only who computes a leaf, never its value: every count gives the same octets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::tree {

inline constexpr std::size_t kLeaves = 1024;
inline constexpr std::size_t kHeight = 10;
inline constexpr std::size_t kNodeSize = 32;
inline constexpr std::size_t kPackedSize = (2 * kLeaves - 1) * kNodeSize;  // 65,504
inline constexpr std::size_t kWireSize = 2 * kNodeSize + kPackedSize;      // 65,568
inline constexpr unsigned kMaxWorkers = 16;
// The chain id of every key the signer uses.
inline constexpr std::uint64_t kKeyChainId = 4663;

using Seed = std::array<std::uint8_t, 32>;
using Node = std::array<std::uint8_t, 32>;

// A failure whose text reaches the page as it stands.
class TreeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What one build needs. Holds the seed: not copyable, and wiped when destroyed.
struct BuildRequest {
  Seed seed{};
  std::uint64_t chain_id = kKeyChainId;
  std::uint32_t account = 0;
  std::uint32_t generation = 0;

  BuildRequest() = default;
  BuildRequest(const BuildRequest&) = delete;
  BuildRequest& operator=(const BuildRequest&) = delete;
  ~BuildRequest();
};

// Decodes the seed text into `seed`: an optional "0x" prefix, then hexadecimal digits of either
// case. Throws TreeError "bad hex" for an odd count or a character that is no digit (so "0X" in
// front fails), and "the seed must be 32 bytes" for any other length. The text is checked
// whole before anything is decoded, so no partial copy of a seed is ever left behind.
void parse_seed_hex(std::string_view text, Seed& seed);

// The public seed of a key set: Keccak-256 of "TAVU-PUB" | seed | chain id (8, big-endian) |
// account (4) | generation (4).
Node public_seed(const Seed& seed, std::uint64_t chain_id, std::uint32_t account,
                 std::uint32_t generation);

// One processor's worth of workers: the logical processors the system reports, 1 when it
// reports none, at most kMaxWorkers.
unsigned default_workers();

struct BuildOptions {
  unsigned workers = 0;  // 0: default_workers(); otherwise clamped to 1 .. kMaxWorkers
  // Test hook, called on each worker thread before it takes its first leaf. An exception it
  // throws makes that worker fail.
  std::function<void(unsigned worker)> on_worker_start = nullptr;
};

// Builds the tree of `request` and returns its 65,568-octet wire. Sets the progress counter to 0
// when the computation begins and adds to it as leaves finish. Wipes request.seed once the
// leaves are done, and on failure. Throws TreeError whose text carries "tree worker panicked"
// when a worker fails, or "failed to spawn thread" when a worker cannot be started; no partial
// result is returned and the counter keeps the count it reached.
std::vector<std::uint8_t> build_tree(BuildRequest& request, const BuildOptions& options = {});

// Sets the progress counter to 0. Whoever accepts a build calls it before handing the build to
// another thread, so that a read in between does not see the last build's count.
void reset_progress();

// Leaves finished by the current or last build of this process: 0 before any build, 1,024 after
// a complete one.
std::uint64_t progress();

}  // namespace quorvel::tree
