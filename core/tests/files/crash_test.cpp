// Crash safety: a helper process saves vault after vault (or witness record after record) and is
// killed with SIGKILL at random moments. After every kill "vault.tavu" must hold the last blob
// whose save completed or the one being written, whole, and a load must return that same blob;
// the same for the witness record.
//
// QUORVEL_CRASH_KILLS sets the number of kills (200 by default; scripts/soak-vault-crash runs
// thousands), QUORVEL_CRASH_SEED the random seed (printed, so a failure can be replayed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "files/vault_store.hpp"
#include "files/witness_store.hpp"
#include "test_support.hpp"

namespace quorvel::files {
namespace {

using namespace testing;
namespace fs = std::filesystem;

long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

struct Progress {
  long begun = -1;  // the last "b <i>" line
  long done = -1;   // the last "d <i>" line
};

Progress parse(const std::string& out) {
  Progress p;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) break;  // a line cut by the kill tells nothing
    std::string line = out.substr(at, end - at);
    if (line.size() > 2 && line[0] == 'b') p.begun = std::stol(line.substr(2));
    if (line.size() > 2 && line[0] == 'd') p.done = std::stol(line.substr(2));
    at = end + 1;
  }
  return p;
}

// Starts the helper program with `argv`, waits for its first line so that the kill lands inside
// its save loop, then a random while more (from nothing to a few saves), and kills it with
// SIGKILL. Returns everything it wrote.
std::string run_until_killed(const std::vector<std::string>& argv, std::mt19937& rng) {
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  ssize_t n = ::read(out[0], buffer, sizeof buffer);
  if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  std::this_thread::sleep_for(std::chrono::microseconds(rng() % 6000));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the helper stopped by itself: " << text;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  ::close(out[0]);
  return text;
}

TEST(VaultSaveCrash, AKilledSaveLeavesTheLastCompletedOrTheNewBlob) {
  const long kills = env_number("QUORVEL_CRASH_KILLS", 200);
  const unsigned seed = static_cast<unsigned>(env_number("QUORVEL_CRASH_SEED", 20261213));
  std::printf("crash seed: %u\n", seed);
  std::mt19937 rng(seed);

  ScratchDir scratch;
  const fs::path data = scratch / "data";
  long current = 0;  // index of the blob in place
  save_anew(data, soak_blob(0));
  long mid_save = 0, saves = 0, new_in_place = 0;

  for (long k = 0; k < kills; ++k) {
    const long first = current + 1;
    const std::string text =
        run_until_killed({QUORVEL_VAULT_TOOL, "soak", data.string(), std::to_string(first)}, rng);

    Progress p = parse(text);
    ASSERT_GE(p.begun, first) << text;
    const long completed = p.done >= first ? p.done : current;
    const Bytes completed_blob = soak_blob(completed), begun_blob = soak_blob(p.begun);

    auto on_disk = read_file(data / kVaultFile);
    ASSERT_TRUE(on_disk.has_value()) << "no vault after kill " << k;
    const bool is_completed = *on_disk == completed_blob, is_begun = *on_disk == begun_blob;
    ASSERT_TRUE(is_completed || is_begun)
        << "kill " << k << ": the vault is neither blob " << completed << " nor " << p.begun;
    ASSERT_EQ(load_blob(data), *on_disk);
    current = is_begun ? p.begun : completed;
    // The page counts on the backup lacking at most the last save.
    if (auto backup = read_file(data / kVaultBackupFile)) {
      ASSERT_TRUE(*backup == soak_blob(current) || *backup == soak_blob(current - 1))
          << "kill " << k << ": the backup is more than one save behind blob " << current;
    }
    if (is_begun && p.done < p.begun) ++new_in_place;
    if (p.done < p.begun) ++mid_save;
    saves += p.begun - first + 1;
  }
  std::printf(
      "crash_kills: %ld\ncrash_kills_mid_save: %ld\ncrash_kills_after_rename: %ld\n"
      "crash_saves_begun: %ld\n",
      kills, mid_save, new_in_place, saves);
  // Every kill after the first line lands while a save is running or between two: nearly all of
  // them inside one.
  EXPECT_GT(mid_save, kills / 2);
}

// The same for witness swaps: after every kill the record is the last one whose swap completed or
// the one being written, whole, and a load reports it present.
TEST(WitnessSwapCrash, AKilledSwapLeavesTheLastCompletedOrTheNewRecord) {
  const long kills = env_number("QUORVEL_CRASH_KILLS", 200) / 2;
  const unsigned seed = static_cast<unsigned>(env_number("QUORVEL_CRASH_SEED", 20261214));
  std::printf("crash seed: %u\n", seed);
  std::mt19937 rng(seed);
  const std::string id = "00112233445566778899aabbccddeeff";

  ScratchDir scratch;
  const fs::path folder = scratch / "state";
  witness_swap(folder, id, soak_record(0), "none");
  long current = 0, mid_swap = 0;
  for (long k = 0; k < kills; ++k) {
    const long first = current + 1;
    const std::string text = run_until_killed(
        {QUORVEL_VAULT_TOOL, "witness-soak", folder.string(), id, std::to_string(first)}, rng);
    Progress p = parse(text);
    ASSERT_GE(p.begun, first) << text;
    const long completed = p.done >= first ? p.done : current;
    const LoadedWitness loaded = witness_load(folder, id);
    ASSERT_EQ(loaded.state, WitnessState::kPresent) << "kill " << k;
    const bool is_completed = loaded.bytes == soak_record(completed);
    const bool is_begun = loaded.bytes == soak_record(p.begun);
    ASSERT_TRUE(is_completed || is_begun)
        << "kill " << k << ": the record is neither " << completed << " nor " << p.begun;
    current = is_begun ? p.begun : completed;
    if (p.done < p.begun) ++mid_swap;
  }
  std::printf("witness_crash_kills: %ld\nwitness_crash_kills_mid_swap: %ld\n", kills, mid_swap);
}

}  // namespace
}  // namespace quorvel::files
