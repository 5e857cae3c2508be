// What each instruction-set file offers the dispatcher. Only keccak.cpp, tree.cpp and the tests
// and benchmark call these directly; everything else goes through keccak.hpp and tree.hpp.
//
// Multi-lane states are stored interleaved: word j of lane k is at state[j * lanes + k].
#pragma once

#include <cstdint>

namespace quorvel::tree {
struct LeafInputs;
}

namespace quorvel::keccak::detail {

void permute_x1(std::uint64_t state[25]);
void hash64_x1(const std::uint8_t in[64], std::uint8_t out[32]);
void leaves_x1(const tree::LeafInputs& inputs, std::uint32_t first_leaf, std::uint8_t out[32]);

#if QUORVEL_X86_SIMD
void permute_x4(std::uint64_t state[25 * 4]);
void hash64_x4(const std::uint8_t in[4 * 64], std::uint8_t out[4 * 32]);
void leaves_x4(const tree::LeafInputs& inputs, std::uint32_t first_leaf, std::uint8_t out[4 * 32]);

void permute_x8(std::uint64_t state[25 * 8]);
void hash64_x8(const std::uint8_t in[8 * 64], std::uint8_t out[8 * 32]);
void leaves_x8(const tree::LeafInputs& inputs, std::uint32_t first_leaf, std::uint8_t out[8 * 32]);
#endif

}  // namespace quorvel::keccak::detail
