// Every file call of a save failed in turn through the Windows fault shim, as the Linux suite does
// through its LD_PRELOAD shim (../files/fault_injection_test.cpp): whatever fails, and however
// (a full disk, a device error, a scanner holding a file for a moment), "vault.tavu" holds the old
// blob or the new one octet for octet, a success is reported only with the new blob in place, the
// backup is never half copied nor more than one save behind, and a failure is one sentence.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fault_shim_win32.hpp"
#include "files/file_error.hpp"
#include "files/vault_store.hpp"
#include "files/witness_store.hpp"

namespace quorvel::files {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::FaultShim;
using testing::kShimCalls;

Bytes make_blob(std::uint64_t seed, std::size_t size) {
  Bytes blob(size);
  std::mt19937_64 random(seed);
  for (auto& octet : blob) octet = static_cast<std::uint8_t>(random());
  std::copy(kVaultMagic.begin(), kVaultMagic.end(), blob.begin());
  return blob;
}

// The file's octets, or nothing when there is no file.
std::optional<Bytes> contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

constexpr std::size_t kBlobSize = 150 * 1024;  // more than one read buffer, so copies loop
const Bytes kOldBackup = make_blob(1, kBlobSize);
const Bytes kOld = make_blob(2, kBlobSize + 7);
const Bytes kNew = make_blob(3, kBlobSize + 13);

// A full disk, a device error, and a file held for a moment by another program.
constexpr unsigned long kErrors[] = {ERROR_DISK_FULL, ERROR_WRITE_FAULT, ERROR_SHARING_VIOLATION};

class Scratch {
 public:
  Scratch() {
    static int counter = 0;
    path = fs::temp_directory_path() / (L"quorvel-fault-" + std::to_wstring(GetCurrentProcessId()) +
                                        L"-" + std::to_wstring(++counter));
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

void save_anew(const fs::path& data, const Bytes& blob) {
  VaultMark mark = vault_load(data).current;
  vault_save(data, blob, mark);
}

TEST(VaultSaveUnderFaultsWin32, EveryFailedCallLeavesTheOldOrTheNewBlob) {
  int failed_saves = 0;
  for (const bool existing : {true, false}) {
    for (const char* call : kShimCalls) {
      for (const unsigned long error : kErrors) {
        for (int nth = 1;; ++nth) {
          Scratch scratch;
          const fs::path data = scratch.path / "data";
          if (existing) {
            save_anew(data, kOldBackup);
            save_anew(data, kOld);
          }
          VaultMark mark = vault_load(data).current;
          std::string failure;
          bool fired = false;
          {
            FaultShim shim(call, nth, error);
            try {
              vault_save(data, kNew, mark);
            } catch (const FileError& e) {
              failure = e.what();
            }
            fired = shim.fired();
          }
          if (!fired) break;  // the save made fewer such calls
          const std::string label = std::string(call) + " #" + std::to_string(nth) + " error " +
                                    std::to_string(error) + (existing ? " over a vault" : "");
          const auto current = contents(data / kVaultFile);
          const auto backup = contents(data / kVaultBackupFile);
          if (failure.empty()) {
            EXPECT_EQ(current, kNew) << label << ": success reported without the new blob";
          } else {
            ++failed_saves;
            EXPECT_TRUE(failure.starts_with("could not save the vault: ")) << label << failure;
            EXPECT_EQ(failure.find('\n'), std::string::npos) << label << failure;
            EXPECT_TRUE(current == kNew || current == (existing ? kOld : std::optional<Bytes>()))
                << label << ": the vault is neither the old nor the new blob";
          }
          if (existing) {
            EXPECT_TRUE(backup == kOldBackup || backup == kOld || (!backup && current == kNew))
                << label << ": a torn or stale backup";
            // A backup one save behind the vault at most: never the older one beside the new.
            if (current == kNew) {
              EXPECT_NE(backup, kOldBackup) << label;
            }
          }
          EXPECT_EQ(vault_load(data).blob, current.value_or(Bytes{})) << label;
        }
      }
    }
  }
  EXPECT_GT(failed_saves, 10) << "the shim failed too few calls to show anything";
}

TEST(WitnessSwapUnderFaultsWin32, EveryFailedCallLeavesTheOldOrTheNewRecord) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  const Bytes old_record(4000, 1), new_record(5000, 2);
  int failed_swaps = 0;
  for (const char* call : kShimCalls) {
    for (const unsigned long error : kErrors) {
      for (int nth = 1;; ++nth) {
        Scratch scratch;
        const fs::path folder = scratch.path / "state";
        witness_swap(folder, id, old_record, kWitnessNone);
        const std::string expect = witness_expectation(witness_load(folder, id));
        std::string failure;
        bool fired = false;
        {
          FaultShim shim(call, nth, error);
          try {
            witness_swap(folder, id, new_record, expect, std::chrono::milliseconds(200));
          } catch (const FileError& e) {
            failure = e.what();
          }
          fired = shim.fired();
        }
        if (!fired) break;
        const std::string label =
            std::string(call) + " #" + std::to_string(nth) + " error " + std::to_string(error);
        const LoadedWitness now = witness_load(folder, id);
        EXPECT_EQ(now.state, WitnessState::kPresent) << label;
        if (failure.empty()) {
          EXPECT_EQ(now.bytes, new_record) << label;
        } else {
          ++failed_swaps;
          EXPECT_TRUE(failure.starts_with("could not save the witness: ")) << label << failure;
          EXPECT_TRUE(now.bytes == old_record || now.bytes == new_record) << label;
        }
      }
    }
  }
  EXPECT_GT(failed_swaps, 5) << "the shim failed too few calls to show anything";
}

}  // namespace
}  // namespace quorvel::files
