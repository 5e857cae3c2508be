// The AVX-512 form: eight lanes in one 512-bit register per state word. Compiled with
// -mavx512f and called only when the processor and the operating system support AVX-512F.
// Theta's three-input XOR and chi are each one ternary-logic instruction and every rotation is
// one instruction.
#include <immintrin.h>

#include <cstdint>

#include "keccak_impl.hpp"
#include "keccak_lanes.hpp"
#include "tree_leaves.hpp"

namespace quorvel::keccak::detail {
namespace {

struct Avx512 {
  using V = __m512i;
  static constexpr int kLanes = 8;
  // Truth tables of the ternary-logic instruction over inputs (a, b, c).
  static constexpr int kXor3 = 0x96;  // a ^ b ^ c
  static constexpr int kChi = 0xd2;   // a ^ (~b & c)

  static V splat(std::uint64_t v) { return _mm512_set1_epi64(static_cast<long long>(v)); }
  static V load(const std::uint64_t* p) { return _mm512_loadu_si512(p); }
  static void store(std::uint64_t* p, V v) { _mm512_storeu_si512(p, v); }
  static V xor2(V a, V b) { return _mm512_xor_si512(a, b); }
  static V xor3(V a, V b, V c) { return _mm512_ternarylogic_epi64(a, b, c, kXor3); }
  static V chi(V a, V b, V c) { return _mm512_ternarylogic_epi64(a, b, c, kChi); }
  template <int n>
  static V rol(V a) {
    if constexpr (n == 0) {
      return a;
    } else {
      // The merge form with a full mask is the same instruction; the plain intrinsic makes GCC 12
      // warn about its own placeholder operand.
      return _mm512_mask_rol_epi64(a, 0xff, a, n);
    }
  }
};

}  // namespace

void permute_x8(std::uint64_t state[25 * 8]) { simd::permute_interleaved<Avx512>(state); }

void hash64_x8(const std::uint8_t in[8 * 64], std::uint8_t out[8 * 32]) {
  simd::hash64<Avx512>(in, out);
}

void leaves_x8(const tree::LeafInputs& inputs, std::uint32_t first_leaf, std::uint8_t out[8 * 32]) {
  tree::simd::leaf_hashes<Avx512>(inputs, first_leaf, out);
}

}  // namespace quorvel::keccak::detail
