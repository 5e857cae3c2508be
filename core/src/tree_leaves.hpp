// The hot loop of the tree builder: the leaf hashes of O::kLanes consecutive leaves, one leaf
// per lane, all lanes walking the same chain and the same step together so that every lane is
// always busy. Written once over the lane operations of keccak_lanes.hpp and compiled in each
// instruction-set file.
//
// Every hash input here fits one 136-octet block, so inputs are set word by word straight into
// the state and no octet buffer exists:
//   leaf key      "TAVU-KEY" | seed | chain id | account | generation | leaf   (60 octets)
//   chain start   leaf key | chain number                                      (33 octets)
//   mask          public seed | 28 zero octets | address word                  (64 octets)
//   step          public seed | value XOR mask                                 (64 octets)
// Multi-octet numbers are big-endian, state words little-endian. The leaf hash itself, the
// Keccak-256 of public seed | 67 chain ends (2,176 octets, 16 whole blocks and a pad block), is
// absorbed word by word as each chain end appears.
#pragma once

#include <cstdint>

#include "keccak_lanes.hpp"

namespace quorvel::tree {

// What every leaf of one build shares. Words 0 to 6 of the leaf-key block hold the seed, so this
// is secret and wiped after the build.
struct LeafInputs {
  std::uint64_t key_words[7];  // "TAVU-KEY", seed, chain id, account and generation
  std::uint64_t pub_seed[4];
};

}  // namespace quorvel::tree

namespace quorvel::tree::simd {

namespace {

inline std::uint32_t byte_swap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}

}  // namespace

// Leaf hashes of leaves first_leaf .. first_leaf + O::kLanes - 1, written 32 octets each to out.
template <class O>
void leaf_hashes(const LeafInputs& in, std::uint32_t first_leaf, std::uint8_t* out) {
  using V = typename O::V;
  using keccak::permute;
  using keccak::simd::kPadLast;
  constexpr int n = O::kLanes;

  const V zero = O::splat(0);
  const V pad_last = O::splat(kPadLast);
  const V pad_first = O::splat(1);  // 0x01 in octet 64, the first octet after a 64-octet input
  V pub[4];
  for (int j = 0; j < 4; ++j) pub[j] = O::splat(in.pub_seed[j]);

  std::uint64_t per_lane[n];
  V s[25];
  V key[4];
  V x[4];

  // Leaf key: the leaf number fills octets 56 to 59 and the pad octet 0x01 is octet 60.
  for (int k = 0; k < n; ++k) per_lane[k] = byte_swap32(first_leaf + k) | (1ull << 32);
  for (int j = 0; j < 7; ++j) s[j] = O::splat(in.key_words[j]);
  s[7] = O::load(per_lane);
  for (int j = 8; j < 25; ++j) s[j] = zero;
  s[16] = pad_last;
  permute<O, 4>(s);
  for (int j = 0; j < 4; ++j) key[j] = s[j];

  // The running leaf hash starts with the public seed in words 0 to 3.
  V acc[25];
  for (int j = 0; j < 25; ++j) acc[j] = zero;
  for (int j = 0; j < 4; ++j) acc[j] = pub[j];
  int used = 4;

  for (std::uint32_t chain = 0; chain < 67; ++chain) {
    // Address word leaf * 65,536 + chain * 256 + step, big-endian in octets 60 to 63, so in the
    // top half of word 7; the step is its last octet, the top octet of the word.
    for (int k = 0; k < n; ++k) {
      per_lane[k] = std::uint64_t{byte_swap32(((first_leaf + k) << 16) | (chain << 8))} << 32;
    }
    const V address = O::load(per_lane);

    // Chain start: the chain number is octet 32 and the pad octet 0x01 octet 33.
    for (int j = 0; j < 4; ++j) s[j] = key[j];
    s[4] = O::splat(chain | 0x100);
    for (int j = 5; j < 25; ++j) s[j] = zero;
    s[16] = pad_last;
    permute<O, 4>(s);
    for (int j = 0; j < 4; ++j) x[j] = s[j];

    for (std::uint64_t step = 0; step < 15; ++step) {
      for (int j = 0; j < 4; ++j) s[j] = pub[j];
      for (int j = 4; j < 7; ++j) s[j] = zero;
      s[7] = O::xor2(address, O::splat(step << 56));
      s[8] = pad_first;
      for (int j = 9; j < 25; ++j) s[j] = zero;
      s[16] = pad_last;
      permute<O, 4>(s);
      V mask[4];
      for (int j = 0; j < 4; ++j) mask[j] = s[j];

      for (int j = 0; j < 4; ++j) s[j] = pub[j];
      for (int j = 0; j < 4; ++j) s[4 + j] = O::xor2(x[j], mask[j]);
      s[8] = pad_first;
      for (int j = 9; j < 25; ++j) s[j] = zero;
      s[16] = pad_last;
      permute<O, 4>(s);
      for (int j = 0; j < 4; ++j) x[j] = s[j];
    }

    for (int j = 0; j < 4; ++j) {
      acc[used] = O::xor2(acc[used], x[j]);
      if (++used == 17) {
        permute<O>(acc);
        used = 0;
      }
    }
  }

  // 32 + 67 * 32 = 2,176 octets are exactly 16 blocks, so the pad fills a block of its own.
  acc[0] = O::xor2(acc[0], pad_first);
  acc[16] = O::xor2(acc[16], pad_last);
  permute<O, 4>(acc);

  // The leaf key and the chain values are secret. They live only in registers and this frame;
  // the worker scrubs its stack when it ends (keccak::wipe_stack).
  std::uint64_t words[4 * n];
  for (int j = 0; j < 4; ++j) O::store(words + j * n, acc[j]);
  for (int k = 0; k < n; ++k) {
    for (int j = 0; j < 4; ++j) keccak::simd::store_le64(out + 32 * k + 8 * j, words[j * n + k]);
  }
}

}  // namespace quorvel::tree::simd
