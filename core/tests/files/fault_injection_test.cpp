// Every system call of a save failed in turn, through an LD_PRELOAD shim around the helper
// program: whatever fails, "vault.tavu" holds the old blob or the new one octet for octet, a
// success is reported only with the new blob in place, and the backup is never left half copied.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "files/vault_store.hpp"
#include "test_support.hpp"

namespace quorvel::files {
namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr std::size_t kBlobSize = 150 * 1024;  // more than one read buffer, so copies loop
const Bytes kOldBackup = make_blob(1, kBlobSize);
const Bytes kOld = make_blob(2, kBlobSize + 7);
const Bytes kNew = make_blob(3, kBlobSize + 13);

struct Scenario {
  const char* label;
  bool existing;  // a current vault and a backup are already there; else not even the folder
};

fs::path prepare(const ScratchDir& scratch, const Scenario& s) {
  fs::path data = scratch / "home" / "data";
  if (s.existing) {
    vault_save(data, kOldBackup);
    vault_save(data, kOld);
  }
  return data;
}

RunResult save_under_shim(const fs::path& data, const std::string& fault) {
  // In sanitizer builds the shim comes before the sanitizer runtime, which is harmless here.
  std::vector<std::string> env = {std::string("LD_PRELOAD=") + QUORVEL_FAULT_SHIM,
                                  "ASAN_OPTIONS=verify_asan_link_order=0"};
  if (!fault.empty()) env.push_back("QUORVEL_FAULT=" + fault);
  return run_program({QUORVEL_VAULT_TOOL, "save", data.string(), "3", std::to_string(kNew.size())},
                     env);
}

std::map<std::string, int> parse_counts(const std::string& out) {
  std::map<std::string, int> counts;
  auto at = out.find("counts ");
  EXPECT_NE(at, std::string::npos) << out;
  std::istringstream in(out.substr(at + 7));
  std::string item;
  while (in >> item) {
    auto eq = item.find('=');
    counts[item.substr(0, eq)] = std::stoi(item.substr(eq + 1));
  }
  return counts;
}

TEST(VaultSaveUnderFaults, EveryFailedCallLeavesTheOldOrTheNewBlob) {
  ASSERT_EQ(kNew, make_blob(3, kNew.size()));  // the helper builds the same blob from its seed
  int runs = 0, errors = 0;
  for (const Scenario& scenario :
       {Scenario{"existing vault", true}, Scenario{"no folder", false}}) {
    SCOPED_TRACE(scenario.label);
    std::map<std::string, int> counts;
    {
      ScratchDir scratch;
      fs::path data = prepare(scratch, scenario);
      RunResult clean = save_under_shim(data, "");
      ASSERT_EQ(clean.out.substr(0, 3), "ok\n") << clean.out;
      counts = parse_counts(clean.out);
      ASSERT_GT(counts["fsync"], 1) << "the file and the folder are both flushed";
    }
    const Bytes old_blob = scenario.existing ? kOld : Bytes{};
    for (const auto& [call, count] : counts) {
      for (int nth = 1; nth <= count; ++nth) {
        for (const char* how : {"ENOSPC", "EIO", "EROFS", "EINTR", "short"}) {
          const bool transient = std::string(how) == "EINTR" || std::string(how) == "short";
          if (transient && call != "write" && call != "read" && call != "fsync" &&
              call != "close") {
            continue;
          }
          if (std::string(how) == "short" && call != "write" && call != "read") continue;
          const std::string fault = call + ":" + std::to_string(nth) + ":" + how;
          SCOPED_TRACE(fault);
          ScratchDir scratch;
          fs::path data = prepare(scratch, scenario);
          RunResult r = save_under_shim(data, fault);
          ++runs;
          const std::string answer = r.out.substr(0, r.out.find('\n'));
          auto current = read_file(data / kVaultFile).value_or(Bytes{});
          EXPECT_TRUE(current == old_blob || current == kNew) << "torn vault, answer: " << answer;
          if (answer == "ok") {
            EXPECT_EQ(current, kNew) << "success reported without the new blob in place";
            EXPECT_FALSE(fs::exists(data / kVaultTempFile));
          } else {
            ++errors;
            EXPECT_EQ(answer.rfind("error: could not save the vault: ", 0), 0u) << answer;
          }
          if (transient) {
            EXPECT_EQ(answer, "ok") << "an interrupted or short call must be repeated";
          }
          auto loaded = vault_load(data);
          EXPECT_TRUE(loaded == old_blob || loaded == kNew);
          if (auto backup = read_file(data / kVaultBackupFile)) {
            EXPECT_TRUE(*backup == kOldBackup || *backup == kOld) << "half-copied backup";
          }
        }
      }
    }
  }
  std::printf("fault_injection_runs: %d\nfault_injection_errors: %d\n", runs, errors);
  EXPECT_GT(errors, 10);
}

}  // namespace
}  // namespace quorvel::files
