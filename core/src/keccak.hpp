// Keccak-256 as EVM chains use it: Keccak-f[1600] with rate 136 octets and the original Keccak
// padding (0x01 after the message, 0x80 in the last octet of the block). This is not SHA3-256,
// which pads with 0x06 and gives other digests for every input.
//
// Three forms compute the same octets: a portable one that runs anywhere, and multi-lane forms
// that hash several independent inputs at once, 4 lanes with AVX2 and 8 lanes with AVX-512. The
// widest form the processor supports is chosen at run time; tests can force a narrower one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvel::keccak {

using Digest = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kRate = 136;

// Which form runs. Ordered from narrowest to widest.
enum class Level { kPortable = 0, kAvx2 = 1, kAvx512 = 2 };

// The widest form this processor and operating system support.
Level detected_level();
// The form in use: the detected one unless a test forced another.
Level active_level();
// Test hook: makes `level` the form in use. Fails (returns false, changes nothing) when the
// processor cannot run it.
bool force_level(Level level);
// Test hook: back to the detected form.
void clear_forced_level();
// "portable", "avx2" or "avx512".
const char* level_name(Level level);
// Independent inputs one call of that form hashes together: 1, 4 or 8.
unsigned lanes(Level level);

// Keccak-f[1600] on one state of 25 little-endian lanes, portable form.
void permute(std::uint64_t state[25]);

// Keccak-256 of `data`.
Digest hash(std::span<const std::uint8_t> data);

// Keccak-256 fed in pieces; gives the same digest as `hash` of the pieces joined. Holds no
// allocation. The state is wiped when the digest is taken.
class Hasher {
 public:
  Hasher() = default;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  ~Hasher();

  void update(std::span<const std::uint8_t> data);
  Digest finish();

 private:
  std::uint64_t state_[25] = {};
  std::size_t used_ = 0;  // octets of the current block absorbed so far, below kRate
};

// Keccak-256 of `count` independent 64-octet messages: message i is in[64 i, 64 i + 64), its
// digest goes to out[32 i, 32 i + 32). Runs as many lanes at a time as the active form has.
void hash64_many(const std::uint8_t* in, std::uint8_t* out, std::size_t count);

// Overwrites `size` octets at `data` with zeros in a way the compiler may not drop.
void wipe(void* data, std::size_t size);

// Overwrites the `size` octets of stack below the caller's frame, where the frames of the
// functions it called lay, so that secrets they left there do not outlive them.
void wipe_stack(std::size_t size);

}  // namespace quorvel::keccak
