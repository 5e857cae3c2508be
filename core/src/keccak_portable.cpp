// The portable form: one lane of plain 64-bit words. Runs on any processor and is the
// reference the multi-lane forms are tested against.
#include <cstdint>

#include "keccak_impl.hpp"
#include "keccak_lanes.hpp"
#include "tree_leaves.hpp"

namespace quorvel::keccak::detail {
namespace {

struct Scalar {
  using V = std::uint64_t;
  static constexpr int kLanes = 1;
  static V splat(std::uint64_t v) { return v; }
  static V load(const std::uint64_t* p) { return *p; }
  static void store(std::uint64_t* p, V v) { *p = v; }
  static V xor2(V a, V b) { return a ^ b; }
  static V xor3(V a, V b, V c) { return a ^ b ^ c; }
  static V chi(V a, V b, V c) { return a ^ (~b & c); }
  template <int n>
  static V rol(V a) {
    if constexpr (n == 0) {
      return a;
    } else {
      return (a << n) | (a >> (64 - n));
    }
  }
};

}  // namespace

void permute_x1(std::uint64_t state[25]) { simd::permute_interleaved<Scalar>(state); }

void hash64_x1(const std::uint8_t in[64], std::uint8_t out[32]) { simd::hash64<Scalar>(in, out); }

void leaves_x1(const tree::LeafInputs& inputs, std::uint32_t first_leaf, std::uint8_t out[32]) {
  tree::simd::leaf_hashes<Scalar>(inputs, first_leaf, out);
}

}  // namespace quorvel::keccak::detail
