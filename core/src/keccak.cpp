// Keccak-256: the octet-level sponge, the choice of form at run time, and the batch entry that
// spreads independent 64-octet messages over the lanes of that form.
#include "keccak.hpp"

#include <atomic>
#include <cstring>

#include "keccak_impl.hpp"

namespace quorvel::keccak {
namespace {

Level detect() {
#if QUORVEL_X86_SIMD
  // These also check that the operating system saves the wide registers (XCR0), not only that
  // the processor has the instructions.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return Level::kAvx512;
  if (__builtin_cpu_supports("avx2")) return Level::kAvx2;
#endif
  return Level::kPortable;
}

constexpr int kNotForced = -1;
std::atomic<int> forced_level{kNotForced};

}  // namespace

Level detected_level() {
  static const Level level = detect();
  return level;
}

Level active_level() {
  const int forced = forced_level.load(std::memory_order_relaxed);
  return forced == kNotForced ? detected_level() : static_cast<Level>(forced);
}

bool force_level(Level level) {
  if (static_cast<int>(level) > static_cast<int>(detected_level())) return false;
  forced_level.store(static_cast<int>(level), std::memory_order_relaxed);
  return true;
}

void clear_forced_level() { forced_level.store(kNotForced, std::memory_order_relaxed); }

const char* level_name(Level level) {
  switch (level) {
    case Level::kAvx512:
      return "avx512";
    case Level::kAvx2:
      return "avx2";
    case Level::kPortable:
      break;
  }
  return "portable";
}

unsigned lanes(Level level) {
  switch (level) {
    case Level::kAvx512:
      return 8;
    case Level::kAvx2:
      return 4;
    case Level::kPortable:
      break;
  }
  return 1;
}

void permute(std::uint64_t state[25]) { detail::permute_x1(state); }

Hasher::~Hasher() { wipe(state_, sizeof state_); }

void Hasher::update(std::span<const std::uint8_t> data) {
  for (const std::uint8_t octet : data) {
    state_[used_ / 8] ^= std::uint64_t{octet} << (8 * (used_ % 8));
    if (++used_ == kRate) {
      permute(state_);
      used_ = 0;
    }
  }
}

Digest Hasher::finish() {
  // The pad octets 0x01 and 0x80; when one octet of the block is left they meet as 0x81.
  state_[used_ / 8] ^= std::uint64_t{0x01} << (8 * (used_ % 8));
  state_[(kRate - 1) / 8] ^= std::uint64_t{0x80} << (8 * ((kRate - 1) % 8));
  permute(state_);
  Digest digest;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    digest[i] = static_cast<std::uint8_t>(state_[i / 8] >> (8 * (i % 8)));
  }
  wipe(state_, sizeof state_);
  used_ = 0;
  return digest;
}

Digest hash(std::span<const std::uint8_t> data) {
  Hasher hasher;
  hasher.update(data);
  return hasher.finish();
}

void hash64_many(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  std::size_t done = 0;
#if QUORVEL_X86_SIMD
  const Level level = active_level();
  if (level == Level::kAvx512) {
    for (; count - done >= 8; done += 8) detail::hash64_x8(in + 64 * done, out + 32 * done);
  }
  if (level >= Level::kAvx2) {
    for (; count - done >= 4; done += 4) detail::hash64_x4(in + 64 * done, out + 32 * done);
  }
#endif
  for (; done < count; ++done) detail::hash64_x1(in + 64 * done, out + 32 * done);
}

void wipe(void* data, std::size_t size) {
  // Writes through a volatile pointer are observable behaviour, so they cannot be dropped as
  // dead stores the way a memset before a buffer's end of life can.
  volatile std::uint8_t* p = static_cast<volatile std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

[[gnu::noinline]] void wipe_stack(std::size_t size) {
  constexpr std::size_t kChunk = 4096;
  std::uint8_t chunk[kChunk];
  wipe(chunk, kChunk);
  if (size > kChunk) wipe_stack(size - kChunk);
  // Keep the recursion from becoming a loop that reuses one frame.
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace quorvel::keccak
