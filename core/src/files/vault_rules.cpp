// What the vault store decides alike on every platform: see vault_store.hpp.
#include <cstring>

#include "vault_store.hpp"

namespace quorvel::files {

bool is_acceptable_vault(std::span<const std::uint8_t> blob) {
  return blob.size() >= kVaultMinSize && blob.size() <= kVaultMaxSize &&
         std::memcmp(blob.data(), kVaultMagic.data(), kVaultMagic.size()) == 0;
}

std::vector<std::filesystem::path> vault_files(const std::filesystem::path& data_dir) {
  std::vector<std::filesystem::path> files;
  for (const char* name : {kVaultFile, kVaultBackupFile, kVaultTempFile, kVaultBackupTempFile}) {
    files.push_back(data_dir / name);
  }
  return files;
}

}  // namespace quorvel::files
