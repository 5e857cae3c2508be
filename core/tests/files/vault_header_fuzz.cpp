// libFuzzer target for the vault file header check, on its own and through a load: whatever the
// current and backup files hold, a load returns exactly the first of them that a plain reading of
// the rule accepts (9 to 2^25 octets, the magic first), says which one it was, or returns nothing.
//
// Input layout: [split] then the octets; the octets before the split position are the current
// file, the rest the backup. A split octet of 255 leaves the backup out, 254 the current file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/vault_store.hpp"

using namespace quorvel::files;
namespace fs = std::filesystem;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The rule as the page and the host state it, written again here.
bool plainly_acceptable(const std::uint8_t* p, std::size_t n) {
  return n >= 9 && n <= (std::size_t{1} << 25) && std::memcmp(p, "TAVUVLT1", 8) == 0;
}

const fs::path& folder() {
  static const fs::path dir = [] {
    // In memory where the system offers it: each input writes two files.
    const fs::path base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
    std::string pattern = (base / "quorvel-header-fuzz-XXXXXX").string();
    fs::path made(::mkdtemp(pattern.data()));
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(folder(), ec);
    });
    return made;
  }();
  return dir;
}

void put(const fs::path& file, const std::uint8_t* p, std::size_t n, bool present) {
  fs::remove(file);
  if (present) std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(p), n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t split_at = data[0];
  const std::uint8_t* body = data + 1;
  const std::size_t n = size - 1;
  const std::size_t cut = std::min<std::size_t>(split_at, n);
  const bool has_current = split_at != 254, has_backup = split_at != 255;
  const std::uint8_t* current = body;
  const std::size_t current_size = has_backup ? cut : n;
  const std::uint8_t* backup = has_current ? body + cut : body;
  const std::size_t backup_size = has_current ? n - cut : n;

  check(is_acceptable_vault({body, n}) == plainly_acceptable(body, n));

  put(folder() / kVaultFile, current, current_size, has_current);
  put(folder() / kVaultBackupFile, backup, backup_size, has_backup);
  const LoadedVault loaded = vault_load(folder());
  if (has_current && plainly_acceptable(current, current_size)) {
    check(loaded.source == VaultSource::kCurrent);
    check(loaded.blob.size() == current_size &&
          std::memcmp(loaded.blob.data(), current, current_size) == 0);
  } else if (has_backup && plainly_acceptable(backup, backup_size)) {
    check(loaded.source == VaultSource::kBackup);
    check(loaded.blob.size() == backup_size &&
          std::memcmp(loaded.blob.data(), backup, backup_size) == 0);
  } else {
    check(loaded.source == VaultSource::kNone && loaded.blob.empty());
  }
  check(loaded.current.present == has_current);
  const LoadedVault asked = vault_load(folder(), LoadFrom::kBackup);
  check(asked.source == (has_backup && plainly_acceptable(backup, backup_size)
                             ? VaultSource::kBackup
                             : VaultSource::kNone));
  check(asked.current == loaded.current);
  return 0;
}
