// Keccak-256: published values, the vectors made on @noble/hashes, streaming at every cut, and
// every multi-lane form against the portable one.
#include "keccak.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "keccak_impl.hpp"
#include "test_support.hpp"

namespace quorvel::keccak {
namespace {

using testing::from_hex;
using testing::to_hex;

// Forces a form for the length of a test; skips the test on a processor without it.
class ForcedLevel {
 public:
  explicit ForcedLevel(Level level) : ok_(force_level(level)) {}
  ~ForcedLevel() { clear_forced_level(); }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

const Level kLevels[] = {Level::kPortable, Level::kAvx2, Level::kAvx512};

TEST(Keccak, PublishedValues) {
  // Keccak-256 of the empty input as published by the Keccak team; SHA3-256 of it would be
  // a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a.
  EXPECT_EQ(to_hex(hash({})), "0xc5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  const std::string_view text = "hello";
  EXPECT_EQ(to_hex(hash({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})),
            "0x1c8aff950685c2ed4bc3174f3472287b56d9517b9c948127319a09a7a36deac8");

  // First and last words of Keccak-f[1600] applied to the all-zero state (the Keccak team's
  // published intermediate values).
  std::uint64_t state[25] = {};
  permute(state);
  EXPECT_EQ(state[0], 0xF1258F7940E1DDE7u);
  EXPECT_EQ(state[24], 0xEAF1FF7B5CECA249u);
}

TEST(Keccak, VectorsFromNoble) {
  // Includes the empty input, 135 octets (a single pad octet 0x81), 136 and 2,176 octets (a
  // whole extra pad block) and arbitrary lengths around them.
  for (const auto& v : testing::tree_vectors()["keccak"]) {
    const auto input = from_hex(v["input"].get<std::string>());
    EXPECT_EQ(to_hex(hash(input)), v["digest"].get<std::string>()) << "length " << input.size();
  }
}

TEST(Keccak, PiecesGiveTheOneShotDigest) {
  for (const auto& v : testing::tree_vectors()["keccak"]) {
    const auto input = from_hex(v["input"].get<std::string>());
    if (input.size() != 273 && input.size() != 137) continue;
    const std::span<const std::uint8_t> all(input);
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
      Hasher hasher;
      hasher.update(all.first(cut));
      hasher.update({});
      hasher.update(all.subspan(cut));
      EXPECT_EQ(to_hex(hasher.finish()), v["digest"].get<std::string>()) << "cut " << cut;
    }
  }
}

TEST(Keccak, EveryFormHashesLikeThePortableOne) {
  constexpr unsigned kSeed = 20261213;
  std::printf("random seed: %u\n", kSeed);
  std::mt19937_64 random(kSeed);
  // Counts that are not multiples of 8 or 4 check that the wide forms hand the rest on.
  for (std::size_t count : {1, 3, 4, 5, 8, 13, 2000}) {
    std::vector<std::uint8_t> in(64 * count);
    for (auto& b : in) b = static_cast<std::uint8_t>(random());
    // Lanes with equal data next to lanes with different data.
    if (count >= 8) std::memcpy(in.data() + 64, in.data(), 64);

    std::vector<std::uint8_t> expected(32 * count);
    for (std::size_t i = 0; i < count; ++i) {
      detail::hash64_x1(in.data() + 64 * i, expected.data() + 32 * i);
    }
    EXPECT_EQ(to_hex(expected).substr(0, 66), to_hex(hash({in.data(), 64})));

    for (const Level level : kLevels) {
      ForcedLevel forced(level);
      if (!forced.ok()) continue;
      std::vector<std::uint8_t> got(32 * count);
      hash64_many(in.data(), got.data(), count);
      EXPECT_EQ(got, expected) << level_name(level) << ", " << count << " messages";
    }
  }
}

#if QUORVEL_X86_SIMD
TEST(Keccak, EveryFormPermutesLikeThePortableOne) {
  constexpr unsigned kSeed = 4663;
  std::printf("random seed: %u\n", kSeed);
  std::mt19937_64 random(kSeed);
  for (int round = 0; round < 200; ++round) {
    std::uint64_t lanes8[25 * 8];
    for (auto& w : lanes8) w = random();
    std::uint64_t lanes4[25 * 4];
    for (int j = 0; j < 25; ++j) std::memcpy(lanes4 + 4 * j, lanes8 + 8 * j, 4 * 8);

    std::uint64_t expected[8][25];
    for (int k = 0; k < 8; ++k) {
      for (int j = 0; j < 25; ++j) expected[k][j] = lanes8[8 * j + k];
      permute(expected[k]);
    }
    if (detected_level() >= Level::kAvx2) {
      detail::permute_x4(lanes4);
      for (int k = 0; k < 4; ++k) {
        for (int j = 0; j < 25; ++j) ASSERT_EQ(lanes4[4 * j + k], expected[k][j]) << "avx2";
      }
    }
    if (detected_level() >= Level::kAvx512) {
      detail::permute_x8(lanes8);
      for (int k = 0; k < 8; ++k) {
        for (int j = 0; j < 25; ++j) ASSERT_EQ(lanes8[8 * j + k], expected[k][j]) << "avx512";
      }
    }
  }
}
#endif

TEST(Keccak, ForcingAFormTheProcessorLacksChangesNothing) {
  EXPECT_TRUE(force_level(Level::kPortable));
  EXPECT_EQ(active_level(), Level::kPortable);
  clear_forced_level();
  EXPECT_EQ(active_level(), detected_level());
  if (detected_level() != Level::kAvx512) {
    EXPECT_FALSE(force_level(Level::kAvx512));
    EXPECT_EQ(active_level(), detected_level());
  }
}

}  // namespace
}  // namespace quorvel::keccak
