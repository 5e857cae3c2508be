// The AVX2 form: four lanes in one 256-bit register per state word. Compiled with -mavx2 and
// called only when the processor has AVX2. AVX2 has no 64-bit rotate, so rotations are two
// shifts and an OR, except by 8 and 56 octet-aligned amounts, which are one octet shuffle.
#include <immintrin.h>

#include <cstdint>

#include "keccak_impl.hpp"
#include "keccak_lanes.hpp"
#include "tree_leaves.hpp"

namespace quorvel::keccak::detail {
namespace {

struct Avx2 {
  using V = __m256i;
  static constexpr int kLanes = 4;
  static V splat(std::uint64_t v) { return _mm256_set1_epi64x(static_cast<long long>(v)); }
  static V load(const std::uint64_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static void store(std::uint64_t* p, V v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  static V xor2(V a, V b) { return _mm256_xor_si256(a, b); }
  static V xor3(V a, V b, V c) { return _mm256_xor_si256(_mm256_xor_si256(a, b), c); }
  static V chi(V a, V b, V c) { return _mm256_xor_si256(a, _mm256_andnot_si256(b, c)); }
  template <int n>
  static V rol(V a) {
    if constexpr (n == 0) {
      return a;
    } else if constexpr (n == 8) {
      const V order = _mm256_setr_epi8(7, 0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14, 7, 0,
                                       1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14);
      return _mm256_shuffle_epi8(a, order);
    } else if constexpr (n == 56) {
      const V order = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1, 2,
                                       3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
      return _mm256_shuffle_epi8(a, order);
    } else {
      return _mm256_or_si256(_mm256_slli_epi64(a, n), _mm256_srli_epi64(a, 64 - n));
    }
  }
};

}  // namespace

void permute_x4(std::uint64_t state[25 * 4]) { simd::permute_interleaved<Avx2>(state); }

void hash64_x4(const std::uint8_t in[4 * 64], std::uint8_t out[4 * 32]) {
  simd::hash64<Avx2>(in, out);
}

void leaves_x4(const tree::LeafInputs& inputs, std::uint32_t first_leaf, std::uint8_t out[4 * 32]) {
  tree::simd::leaf_hashes<Avx2>(inputs, first_leaf, out);
}

}  // namespace quorvel::keccak::detail
