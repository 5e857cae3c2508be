// The witness store on Windows: compare-and-swap of records, damage, and the folder lock held by
// another copy.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/file_error.hpp"
#include "files/witness_store.hpp"

namespace quorvel::files {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Thirty-two lowercase hex digits, an id the store accepts; the "../x" near the end is one it
// refuses.
const std::string kId = "0123456789abcdef0123456789abcdef";

// Runs the body and returns the text of the FileError it throws, or an empty string when it
// finishes normally. Other exception types pass through and fail the test.
std::string error_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const FileError& e) {
    return e.what();
  }
  return "";
}

TEST(WitnessWin32, SwapsOnlyTheRecordItRead) {
  const fs::path folder = fs::temp_directory_path() /
                          (L"quorvel-witness-\u00e9-" + std::to_wstring(GetCurrentProcessId())) /
                          "app.quorvel.signer";
  // Removes what an earlier run with the same process id may have left, so that the first load
  // really finds no record.
  fs::remove_all(folder.parent_path());
  EXPECT_EQ(witness_load(folder, kId).state, WitnessState::kMissing);
  const Bytes first = {1, 2, 3}, second(kWitnessMaxSize, 7);
  witness_swap(folder, kId, first, kWitnessNone);
  const LoadedWitness loaded = witness_load(folder, kId);
  EXPECT_EQ(loaded.bytes, first);
  // The record now exists, so expecting none is out of date and the swap is refused. `loaded`
  // still describes the stored bytes, which is why the next swap succeeds with it.
  EXPECT_EQ(error_of([&] { witness_swap(folder, kId, second, kWitnessNone); }),
            "could not save the witness: the witness changed since it was read");
  witness_swap(folder, kId, second, witness_expectation(loaded));
  EXPECT_EQ(witness_load(folder, kId).bytes, second);
  EXPECT_FALSE(fs::exists(folder / ("witness-" + kId + ".tmp")));
  // The lock file opened below lies in the same folder but is not counted as a witness.
  EXPECT_EQ(witness_files(folder).size(), 1u);

  // Another copy in the middle of a swap holds the folder's lock.
  HANDLE held = CreateFileW((folder / "witness.lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  // Locks one byte at offset 0, which the zeroed OVERLAPPED selects.
  ASSERT_TRUE(LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at));
  EXPECT_EQ(error_of([&] {
              // The load runs before the swap and must succeed while the lock is held, otherwise
              // the error text would differ. The swap gives up after about 100 ms.
              witness_swap(folder, kId, first, witness_expectation(witness_load(folder, kId)),
                           std::chrono::milliseconds(100));
            }),
            "could not save the witness: another program kept the witness folder locked");
  CloseHandle(held);
  // The swap that timed out left the record as it was.
  EXPECT_EQ(witness_load(folder, kId).bytes, second);

  // Damage: too long, or a folder at the record's name.
  std::ofstream(folder / ("witness-" + kId), std::ios::binary)
      << std::string(kWitnessMaxSize + 1, 'x');
  EXPECT_EQ(witness_load(folder, kId).reason, "larger than 65536 octets");
  // The file has to go first, because a directory cannot be created under a name a file holds.
  fs::remove(folder / ("witness-" + kId));
  fs::create_directory(folder / ("witness-" + kId));
  EXPECT_EQ(witness_load(folder, kId).reason, "not a regular file");
  EXPECT_EQ(error_of([&] { witness_load(folder, "../x"); }), "could not use the witness: bad id");
  fs::remove_all(folder.parent_path());
}

}  // namespace
}  // namespace quorvel::files
