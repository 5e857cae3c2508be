// libFuzzer target for the witness store: whatever octets sit at a record's name, a load reports
// them as present exactly when the plain rule says so (a regular file of at most 64 KiB), with the
// same octets; a swap against that load's expectation then succeeds and loads back octet for
// octet, and a second swap against the same, now stale, expectation is refused and changes
// nothing.
//
// Input layout: [size of the first record, 0 to 255] [first record] [new record: the rest]. A
// first size of 255 leaves no record at all; an empty new record is refused by the swap, which
// the target checks as well.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "files/file_error.hpp"
#include "files/witness_store.hpp"

using namespace quorvel::files;
namespace fs = std::filesystem;

namespace {

constexpr const char* kId = "0123456789abcdef0123456789abcdef";

void check(bool ok) {
  if (!ok) std::abort();
}

const fs::path& folder() {
  static const fs::path dir = [] {
    // In memory where the system offers it: each input writes a file or two.
    const fs::path base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
    std::string pattern = (base / "quorvel-witness-fuzz-XXXXXX").string();
    fs::path made(::mkdtemp(pattern.data()));
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(folder(), ec);
    });
    return made;
  }();
  return dir;
}

bool refused(const std::function<void()>& action, const char* text) {
  try {
    action();
    return false;
  } catch (const FileError& e) {
    return std::strstr(e.what(), text) != nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool has_record = data[0] != 255;
  const std::size_t first_size = std::min<std::size_t>(data[0], size - 1);
  const std::vector<std::uint8_t> first(data + 1, data + 1 + (has_record ? first_size : 0));
  const std::vector<std::uint8_t> next(data + 1 + first.size(), data + size);

  const fs::path record = folder() / (std::string("witness-") + kId);
  fs::remove(record);
  if (has_record) {
    std::ofstream(record, std::ios::binary)
        .write(reinterpret_cast<const char*>(first.data()),
               static_cast<std::streamsize>(first.size()));
  }
  const LoadedWitness loaded = witness_load(folder(), kId);
  check(loaded.state == (has_record ? WitnessState::kPresent : WitnessState::kMissing));
  check(loaded.bytes == (has_record ? first : std::vector<std::uint8_t>{}));
  const std::string expected = witness_expectation(loaded);

  if (next.empty()) {
    check(refused([&] { witness_swap(folder(), kId, next, expected); }, "1 to 65536 octets"));
    return 0;
  }
  witness_swap(folder(), kId, next, expected);
  const LoadedWitness after = witness_load(folder(), kId);
  check(after.state == WitnessState::kPresent && after.bytes == next);
  // The expectation of the first record names the new one only when both are the same octets.
  if (!has_record || first != next) {
    check(refused([&] { witness_swap(folder(), kId, first.empty() ? next : first, expected); },
                  "the witness changed since it was read"));
    check(witness_load(folder(), kId).bytes == next);
  }
  check(!fs::exists(folder() / (std::string("witness-") + kId + ".tmp")));
  return 0;
}
