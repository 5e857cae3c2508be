// Every system call of a save failed in turn, through an LD_PRELOAD shim around the helper
// program: whatever fails, "vault.tavu" holds the old blob or the new one octet for octet, a
// success is reported only with the new blob in place, and the backup is never half copied nor
// more than one save behind. The shim also records the calls in their order, with their files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "files/vault_store.hpp"
#include "files/witness_store.hpp"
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
    save_anew(data, kOldBackup);
    save_anew(data, kOld);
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

// The words after `label` on its line of the helper's output.
std::vector<std::string> words_after(const std::string& out, const std::string& label) {
  auto at = out.find("\n" + label + " ");
  EXPECT_NE(at, std::string::npos) << out;
  const std::size_t begin = at + label.size() + 2;
  std::istringstream in(out.substr(begin, out.find('\n', begin) - begin));
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::map<std::string, int> parse_counts(const std::string& out) {
  std::map<std::string, int> counts;
  for (const std::string& item : words_after(out, "counts")) {
    auto eq = item.find('=');
    counts[item.substr(0, eq)] = std::stoi(item.substr(eq + 1));
  }
  return counts;
}

std::string answer_of(const RunResult& r) { return r.out.substr(0, r.out.find('\n')); }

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
      ASSERT_EQ(answer_of(clean), "ok") << clean.out;
      counts = parse_counts(clean.out);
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
          const std::string answer = answer_of(r);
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
          EXPECT_EQ(load_blob(data), current);
          // The backup is whole, and lacks at most the last save of the current file.
          if (auto backup = read_file(data / kVaultBackupFile)) {
            if (current == kNew) {
              EXPECT_EQ(*backup, kOld) << "backup two saves behind";
            } else {
              EXPECT_TRUE(*backup == kOldBackup || *backup == kOld) << "half-copied backup";
            }
          }
          EXPECT_FALSE(fs::exists(data / kVaultBackupTempFile));
        }
      }
    }
  }
  std::printf("fault_injection_runs: %d\nfault_injection_errors: %d\n", runs, errors);
  EXPECT_GT(errors, 10);
}

// The positions of the calls of `wanted` in `trace`, or fails when one is missing.
std::vector<std::size_t> positions(const std::vector<std::string>& trace,
                                   const std::vector<std::string>& wanted) {
  std::vector<std::size_t> at;
  for (const std::string& call : wanted) {
    auto it = std::find(trace.begin(), trace.end(), call);
    EXPECT_NE(it, trace.end()) << call << " missing";
    at.push_back(static_cast<std::size_t>(it - trace.begin()));
  }
  return at;
}

// The last position of `call` in `trace`.
std::size_t last(const std::vector<std::string>& trace, const std::string& call) {
  auto it = std::find(trace.rbegin(), trace.rend(), call);
  EXPECT_NE(it, trace.rend()) << call << " missing";
  return static_cast<std::size_t>(trace.rend() - it) - 1;
}

TEST(VaultSaveUnderFaults, FlushesTheFileThenRenamesThenFlushesTheFolder) {
  {
    SCOPED_TRACE("existing vault");
    ScratchDir scratch;
    RunResult r = save_under_shim(prepare(scratch, {"", true}), "");
    ASSERT_EQ(answer_of(r), "ok") << r.out;
    const auto trace = words_after(r.out, "trace");
    // The new blob flushed before it replaces the vault, the backup settled before that, and the
    // folder flushed after the rename, which is what makes the rename itself durable.
    const auto at = positions(trace, {"fsync:vault.tavu.tmp", "fsync:vault.tavu.bak.tmp",
                                      "rename:vault.tavu.bak.tmp>vault.tavu.bak", "fsync:data",
                                      "rename:vault.tavu.tmp>vault.tavu"});
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << r.out;
    EXPECT_GT(last(trace, "fsync:data"), at.back()) << r.out;
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "fsync:data"), 2) << r.out;
  }
  {
    SCOPED_TRACE("no folder: the parent of each folder made is flushed");
    ScratchDir scratch;
    RunResult r = save_under_shim(prepare(scratch, {"", false}), "");
    ASSERT_EQ(answer_of(r), "ok") << r.out;
    const auto trace = words_after(r.out, "trace");
    const std::string scratch_name = scratch.path().filename();
    const auto at = positions(
        trace, {"mkdir:home", "fsync:" + scratch_name, "mkdir:data", "fsync:home",
                "fsync:vault.tavu.tmp", "rename:vault.tavu.tmp>vault.tavu", "fsync:data"});
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << r.out;
  }
}

TEST(VaultSaveUnderFaults, WhichFailureOfWhichCallIsAnError) {
  // What a failed call must give: the answer, the current file (old or new blob) and the backup
  // (the old current blob, the one before it, or none).
  struct Row {
    const char* fault;
    const char* answer;
    const char* current;
    const char* backup;
  } rows[] = {
      {"write@vault.tavu.tmp:1:ENOSPC", "error", "old", "older"},
      {"fsync@vault.tavu.tmp:1:EIO", "error", "old", "older"},
      {"close@vault.tavu.tmp:1:EIO", "error", "old", "older"},
      {"read@vault.tavu:1:EIO", "error", "old", "older"},
      {"open@vault.tavu.bak.tmp:1:EROFS", "ok", "new", "none"},
      {"write@vault.tavu.bak.tmp:1:ENOSPC", "ok", "new", "none"},
      {"fsync@vault.tavu.bak.tmp:1:EIO", "ok", "new", "none"},
      {"rename@vault.tavu.bak.tmp:1:EIO", "ok", "new", "none"},
      {"fsync@data:1:EIO", "error", "old", "old"},
      {"rename@vault.tavu.tmp:1:EIO", "error", "old", "old"},
      {"fsync@data:2:EIO", "error", "new", "old"},
      {"fsync@data:1:EINVAL", "ok", "new", "old"},
      {"fsync@data:2:EINVAL", "ok", "new", "old"},
      // The copy failed and the stale backup cannot be removed: the save stops before any change.
      {"write@vault.tavu.bak.tmp:1:ENOSPC,unlink@vault.tavu.bak:1:EIO", "error", "old", "older"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    ScratchDir scratch;
    const fs::path data = prepare(scratch, {"", true});
    RunResult r = save_under_shim(data, row.fault);
    const std::string answer = answer_of(r);
    EXPECT_EQ(answer == "ok" ? "ok" : "error", std::string(row.answer)) << r.out;
    auto current = read_file(data / kVaultFile);
    EXPECT_EQ(current, std::string(row.current) == "new" ? kNew : kOld);
    auto backup = read_file(data / kVaultBackupFile);
    const std::string found = !backup                 ? "none"
                              : *backup == kOld       ? "old"
                              : *backup == kOldBackup ? "older"
                                                      : "other";
    EXPECT_EQ(found, row.backup);
    EXPECT_FALSE(fs::exists(data / kVaultTempFile));
    EXPECT_FALSE(fs::exists(data / kVaultBackupTempFile));
  }
}

// The witness swap under the same shim: every call of a swap failed in turn leaves the old record
// or the new one, whole; success is reported only with the new record in place; a failed flush of
// the record or a failed rename leaves the old one.
TEST(WitnessSwapUnderFaults, EveryFailedCallLeavesTheOldOrTheNewRecord) {
  const std::string id = "00112233445566778899aabbccddeeff";
  const std::string record = "witness-" + id;
  const Bytes old_record = make_blob(7, 900);
  const Bytes new_record = make_blob(8, 1200);
  const auto prepare_witness = [&](const ScratchDir& scratch) {
    const fs::path folder = scratch / "state";
    witness_swap(folder, id, old_record, "none");
    return folder;
  };
  const auto swap = [&](const fs::path& folder, const std::string& fault) {
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + QUORVEL_FAULT_SHIM,
                                    "ASAN_OPTIONS=verify_asan_link_order=0"};
    if (!fault.empty()) env.push_back("QUORVEL_FAULT=" + fault);
    return run_program({QUORVEL_VAULT_TOOL, "witness", folder.string(), id, "8",
                        std::to_string(new_record.size())},
                       env);
  };

  std::map<std::string, int> counts;
  {
    ScratchDir scratch;
    RunResult clean = swap(prepare_witness(scratch), "");
    ASSERT_EQ(answer_of(clean), "ok") << clean.out;
    counts = parse_counts(clean.out);
    // The record flushed before it replaces the old one, and the folder flushed after.
    const auto trace = words_after(clean.out, "trace");
    const auto at = positions(
        trace, {"fsync:" + record + ".tmp", "rename:" + record + ".tmp>" + record, "fsync:state"});
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << clean.out;
  }
  int errors = 0;
  for (const auto& [call, count] : counts) {
    for (int nth = 1; nth <= count; ++nth) {
      for (const char* how : {"EIO", "ENOSPC", "EINTR"}) {
        const bool transient = std::string(how) == "EINTR";
        if (transient && call != "write" && call != "read" && call != "fsync") continue;
        const std::string fault = call + ":" + std::to_string(nth) + ":" + how;
        SCOPED_TRACE(fault);
        ScratchDir scratch;
        const fs::path folder = prepare_witness(scratch);
        const std::string answer = answer_of(swap(folder, fault));
        const auto now = read_file(folder / record);
        ASSERT_TRUE(now.has_value());
        EXPECT_TRUE(*now == old_record || *now == new_record) << "torn record: " << answer;
        if (answer == "ok") {
          EXPECT_EQ(*now, new_record) << "success reported without the new record in place";
        } else {
          ++errors;
          EXPECT_EQ(answer.rfind("error: could not save the witness: ", 0), 0u) << answer;
        }
        if (transient) {
          EXPECT_EQ(answer, "ok") << "an interrupted call must be repeated";
        }
        EXPECT_FALSE(fs::exists(folder / (record + ".tmp")));
      }
    }
  }
  EXPECT_GT(errors, 3);

  for (const std::string& fault : std::vector<std::string>{
           "fsync@" + record + ".tmp:1:EIO", "rename@" + record + ".tmp:1:EIO", "write:1:ENOSPC"}) {
    SCOPED_TRACE(fault);
    ScratchDir scratch;
    const fs::path folder = prepare_witness(scratch);
    EXPECT_EQ(answer_of(swap(folder, fault)).rfind("error: could not save the witness: ", 0), 0u);
    EXPECT_EQ(read_file(folder / record), old_record);
  }
}

// Another program may place a link at the temporary name after the swap cleared it and before it
// opens it. The open creates the name afresh and never follows a link, so the swap stops with a
// sentence, and neither the link's target nor the record changes.
TEST(WitnessSwapUnderFaults, ALinkPlacedAtTheTemporaryNameBeforeTheOpenIsNeverWrittenThrough) {
  const std::string id = "00112233445566778899aabbccddeeff";
  const std::string record = "witness-" + id;
  ScratchDir scratch;
  const fs::path folder = scratch / "state";
  const Bytes old_record = make_blob(7, 900);
  witness_swap(folder, id, old_record, "none");
  const Bytes target = make_blob(3, 300);
  write_file(scratch / "target", target);
  const RunResult r = run_program(
      {QUORVEL_VAULT_TOOL, "witness", folder.string(), id, "8", "1200"},
      {std::string("LD_PRELOAD=") + QUORVEL_FAULT_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
       "QUORVEL_FAULT=open@" + record + ".tmp:1:symlink",
       "QUORVEL_FAULT_LINK=" + (scratch / "target").string()});
  EXPECT_EQ(answer_of(r),
            "error: could not save the witness: " + record + ".tmp is in the way; move it aside")
      << r.out;
  EXPECT_TRUE(fs::is_symlink(folder / (record + ".tmp"))) << "the link was not placed";
  EXPECT_EQ(read_file(scratch / "target"), target);
  EXPECT_EQ(read_file(folder / record), old_record);
}

}  // namespace
}  // namespace quorvel::files
