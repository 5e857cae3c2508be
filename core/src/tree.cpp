// The native key-tree builder (see tree.hpp for its calling sequence and how work is shared).
#include "tree.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#include "keccak.hpp"
#include "keccak_impl.hpp"
#include "tree_leaves.hpp"

namespace quorvel::tree {
namespace {

// One counter for the whole process, read by tree_progress while a build runs. Relaxed order is
// enough: a reader needs a recent count, not any memory that the count would publish.
std::atomic<std::uint64_t> finished_leaves{0};

// Words of a block read from octets as the permutation sees them: little-endian.
std::uint64_t le_word(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::uint64_t byte_swap64(std::uint64_t v) {
  std::uint64_t r = 0;
  for (int i = 0; i < 8; ++i) r = (r << 8) | ((v >> (8 * i)) & 0xff);
  return r;
}

std::uint32_t byte_swap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::uint8_t kKeyTag[8] = {'T', 'A', 'V', 'U', '-', 'K', 'E', 'Y'};
constexpr std::uint8_t kPubTag[8] = {'T', 'A', 'V', 'U', '-', 'P', 'U', 'B'};

// The first seven words of every leaf-key block: tag, seed, chain id, account and generation.
// Numbers are big-endian in the octets, so byte-swapped in the little-endian words.
LeafInputs leaf_inputs(const BuildRequest& request, const Node& pub_seed) {
  LeafInputs in{};
  in.key_words[0] = le_word(kKeyTag);
  for (int j = 0; j < 4; ++j) in.key_words[1 + j] = le_word(request.seed.data() + 8 * j);
  in.key_words[5] = byte_swap64(request.chain_id);
  in.key_words[6] = std::uint64_t{byte_swap32(request.account)} |
                    (std::uint64_t{byte_swap32(request.generation)} << 32);
  for (int j = 0; j < 4; ++j) in.pub_seed[j] = le_word(pub_seed.data() + 8 * j);
  return in;
}

using LeafKernel = void (*)(const LeafInputs&, std::uint32_t, std::uint8_t*);

struct Kernel {
  LeafKernel run;
  unsigned group;  // consecutive leaves per call, one per lane
};

Kernel kernel_for(keccak::Level level) {
#if QUORVEL_X86_SIMD
  if (level == keccak::Level::kAvx512) return {keccak::detail::leaves_x8, 8};
  if (level == keccak::Level::kAvx2) return {keccak::detail::leaves_x4, 4};
#endif
  (void)level;
  return {keccak::detail::leaves_x1, 1};
}

struct LeafResult {
  std::uint32_t leaf;
  Node hash;
};

// What a worker sees: read-only inputs and the two counters.
struct Shared {
  const LeafInputs* inputs;
  Kernel kernel;
  std::atomic<std::uint64_t>* next_leaf;
};

void work(const Shared& shared, std::vector<LeafResult>& results) {
  const unsigned group = shared.kernel.group;
  std::uint8_t hashes[8 * kNodeSize];
  for (;;) {
    const std::uint64_t first = shared.next_leaf->fetch_add(group, std::memory_order_relaxed);
    if (first >= kLeaves) break;
    shared.kernel.run(*shared.inputs, static_cast<std::uint32_t>(first), hashes);
    for (unsigned k = 0; k < group; ++k) {
      LeafResult& r = results.emplace_back();  // capacity reserved before the worker started
      r.leaf = static_cast<std::uint32_t>(first + k);
      std::memcpy(r.hash.data(), hashes + kNodeSize * k, kNodeSize);
    }
    finished_leaves.fetch_add(group, std::memory_order_relaxed);
  }
  // The kernel's frames held leaf keys and chain values.
  keccak::wipe_stack(32 * 1024);
}

// Levels 1 to 10 above the leaves, each formed from the level before it in pairs, written after
// it in the packed tree.
void hash_levels(std::uint8_t* packed) {
  std::size_t level_start = 0;
  for (std::size_t nodes = kLeaves; nodes > 1; nodes /= 2) {
    const std::size_t next_start = level_start + nodes * kNodeSize;
    // Node j of the next level hashes the 64 octets of nodes 2j and 2j + 1, which lie side by
    // side, so the whole level is one batch of independent 64-octet messages.
    keccak::hash64_many(packed + level_start, packed + next_start, nodes / 2);
    level_start = next_start;
  }
}

}  // namespace

BuildRequest::~BuildRequest() { keccak::wipe(seed.data(), seed.size()); }

void parse_seed_hex(std::string_view text, Seed& seed) {
  if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') text.remove_prefix(2);
  if (text.size() % 2 != 0) throw TreeError("bad hex");
  for (const char c : text) {
    if (hex_value(c) < 0) throw TreeError("bad hex");
  }
  if (text.size() != 2 * seed.size()) throw TreeError("the seed must be 32 bytes");
  for (std::size_t i = 0; i < seed.size(); ++i) {
    seed[i] = static_cast<std::uint8_t>(hex_value(text[2 * i]) * 16 + hex_value(text[2 * i + 1]));
  }
}

Node public_seed(const Seed& seed, std::uint64_t chain_id, std::uint32_t account,
                 std::uint32_t generation) {
  std::uint8_t input[56];
  std::memcpy(input, kPubTag, 8);
  std::memcpy(input + 8, seed.data(), 32);
  for (int i = 0; i < 8; ++i) input[40 + i] = static_cast<std::uint8_t>(chain_id >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) {
    input[48 + i] = static_cast<std::uint8_t>(account >> (24 - 8 * i));
    input[52 + i] = static_cast<std::uint8_t>(generation >> (24 - 8 * i));
  }
  const Node node = keccak::hash(input);
  keccak::wipe(input, sizeof input);
  return node;
}

unsigned default_workers() {
#ifdef _WIN32
  // Every logical processor of every processor group: the C++ library counts only the group the
  // process started in.
  const unsigned reported = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
#else
  const unsigned reported = std::thread::hardware_concurrency();
#endif
  if (reported == 0) return 1;
  return reported < kMaxWorkers ? reported : kMaxWorkers;
}

std::vector<std::uint8_t> build_tree(BuildRequest& request, const BuildOptions& options) {
  struct Wiper {
    BuildRequest& request;
    LeafInputs& inputs;
    ~Wiper() {
      keccak::wipe(request.seed.data(), request.seed.size());
      keccak::wipe(&inputs, sizeof inputs);
    }
  };

  const Node pub_seed =
      public_seed(request.seed, request.chain_id, request.account, request.generation);
  unsigned workers = options.workers == 0 ? default_workers() : options.workers;
  if (workers > kMaxWorkers) workers = kMaxWorkers;

  LeafInputs inputs = leaf_inputs(request, pub_seed);
  Wiper wiper{request, inputs};

  // The leaf slots are level 0 of the packed tree inside the wire, zero until merged.
  std::vector<std::uint8_t> wire(kWireSize, 0);
  std::uint8_t* packed = wire.data() + 2 * kNodeSize;
  finished_leaves.store(0, std::memory_order_relaxed);

  std::atomic<std::uint64_t> next_leaf{0};
  const Shared shared{&inputs, kernel_for(keccak::active_level()), &next_leaf};
  std::vector<std::vector<LeafResult>> results(workers);
  for (auto& list : results) list.reserve(kLeaves);
  std::vector<std::exception_ptr> failures(workers);

  std::vector<std::thread> threads;
  threads.reserve(workers);
  bool spawn_failed = false;
  for (unsigned w = 0; w < workers; ++w) {
    try {
      threads.emplace_back([&, w] {
        try {
          if (options.on_worker_start) options.on_worker_start(w);
          work(shared, results[w]);
        } catch (...) {
          failures[w] = std::current_exception();
        }
      });
    } catch (const std::exception&) {
      spawn_failed = true;
      break;
    }
  }
  // Joined in the order started. Workers already running finish every leaf between them even
  // when a later one could not start, so nothing is left running behind a failure.
  for (std::thread& t : threads) t.join();
  if (spawn_failed) throw TreeError("tree build task failed: failed to spawn thread");
  for (const std::exception_ptr& failure : failures) {
    if (failure) throw TreeError("tree build task failed: tree worker panicked");
  }

  for (const auto& list : results) {
    for (const LeafResult& r : list) {
      std::memcpy(packed + kNodeSize * r.leaf, r.hash.data(), kNodeSize);
    }
  }
  hash_levels(packed);

  std::memcpy(wire.data(), packed + kPackedSize - kNodeSize, kNodeSize);
  std::memcpy(wire.data() + kNodeSize, pub_seed.data(), kNodeSize);
  return wire;
}

void reset_progress() { finished_leaves.store(0, std::memory_order_relaxed); }

std::uint64_t progress() { return finished_leaves.load(std::memory_order_relaxed); }

}  // namespace quorvel::tree
