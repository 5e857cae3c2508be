// Benchmark of the vault store on the machine's own disk: what one save costs (write, flush,
// backup copy, rename, folder flush) and what a load costs, for a vault the size of one with
// two accounts' key trees; and the rollback witness's share of one burn: a load, then a swap
// (lock, read, write, flush, rename, folder flush) of a record of a few trees. Built as
// build*/core/tests/quorvel_vault_bench; run it from a folder on the disk to measure (it works in a
// fresh folder under the current one). One figure a line, "name: value unit". Figures only: nothing
// here passes or fails.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "files/vault_store.hpp"
#include "files/witness_store.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  using quorvel::files::vault_load;
  using quorvel::files::vault_save;

  const fs::path dir = fs::current_path() / ("quorvel-vault-bench-" + std::to_string(::getpid()));
  // About 87 kB of Base64 text per packed tree, two accounts, and the rest of the document.
  std::vector<std::uint8_t> blob(180 * 1024, 0x5a);
  std::copy_n("TAVUVLT1", 8, blob.begin());

  constexpr int kRounds = 40;
  std::vector<double> saves, loads;
  quorvel::files::VaultMark mark;
  for (int i = 0; i < kRounds; ++i) {
    blob[100] = static_cast<std::uint8_t>(i);
    auto t0 = Clock::now();
    vault_save(dir, blob, mark);
    auto t1 = Clock::now();
    auto loaded = vault_load(dir);
    auto t2 = Clock::now();
    if (loaded.blob != blob) {
      std::fprintf(stderr, "the loaded vault differs from the saved one\n");
      return 1;
    }
    saves.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    loads.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }

  // What the page writes: a counter and, per tree, a root and the highest key released, sealed.
  const fs::path witness_dir = dir / "state";
  const std::string id = "0123456789abcdef0123456789abcdef";
  std::vector<std::uint8_t> record(512, 0x3c);
  constexpr int kWitnessRounds = 50;
  std::vector<double> witness_saves;
  for (int i = 0; i < kWitnessRounds; ++i) {
    record[0] = static_cast<std::uint8_t>(i);
    auto t0 = Clock::now();
    const auto loaded = quorvel::files::witness_load(witness_dir, id);
    quorvel::files::witness_swap(witness_dir, id, record,
                                 quorvel::files::witness_expectation(loaded));
    witness_saves.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  if (quorvel::files::witness_load(witness_dir, id).bytes != record) {
    std::fprintf(stderr, "the loaded witness differs from the saved one\n");
    return 1;
  }

  fs::remove_all(dir);
  std::printf("vault_save_180kb_median: %.2f ms\n", median_ms(saves));
  std::printf("vault_save_180kb_max: %.2f ms\n", *std::max_element(saves.begin(), saves.end()));
  std::printf("vault_load_180kb_median: %.3f ms\n", median_ms(loads));
  std::printf("witness_save_ms: %.2f ms\n", median_ms(witness_saves));
  return 0;
}
