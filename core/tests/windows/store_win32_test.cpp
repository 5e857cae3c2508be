// The vault store and the single-copy lock on Windows semantics: saves and loads, damage, the
// crash table (a saver killed at random points), two copies, and the bad inputs a user meets:
// a folder that is a file, a read-only vault, a vault held open by another program, folders
// with non-ASCII names or longer than 260 characters.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/file_error.hpp"
#include "files/file_system.hpp"
#include "files/folder_lock.hpp"
#include "files/vault_store.hpp"

namespace quorvel::files {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class Scratch {
 public:
  Scratch() {
    static int counter = 0;
    path_ =
        fs::temp_directory_path() / (L"quorvel-win-test-" + std::to_wstring(GetCurrentProcessId()) +
                                     L"-" + std::to_wstring(++counter));
    fs::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ec;
    // Read-only files are left by some tests; remove_all cannot delete them as they are.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Bytes make_blob(std::uint64_t seed, std::size_t size) {
  Bytes blob(size);
  std::mt19937_64 random(seed);
  for (auto& octet : blob) octet = static_cast<std::uint8_t>(random());
  std::copy(kVaultMagic.begin(), kVaultMagic.end(), blob.begin());
  return blob;
}

Bytes read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_whole(const fs::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void save_anew(const fs::path& data, const Bytes& blob) {
  VaultMark mark = vault_load(data).current;
  vault_save(data, blob, mark);
}

std::string error_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const FileError& e) {
    return e.what();
  }
  return "";
}

TEST(VaultStoreWin32, SavesLoadAndKeepTheBackup) {
  Scratch dir;
  const fs::path data = dir.path() / "data";
  EXPECT_TRUE(vault_load(data).blob.empty());
  const Bytes first = make_blob(1, 5000), second = make_blob(2, 70000);
  save_anew(data, first);
  save_anew(data, second);
  EXPECT_EQ(read_whole(data / kVaultFile), second);
  EXPECT_EQ(read_whole(data / kVaultBackupFile), first);
  EXPECT_FALSE(fs::exists(data / kVaultTempFile));
  EXPECT_FALSE(fs::exists(data / kVaultBackupTempFile));
  EXPECT_EQ(vault_load(data).blob, second);

  // A damaged current file gives way to the backup; a save against a stale mark is refused.
  write_whole(data / kVaultFile, {'T', 'A', 'V', 'U'});
  const LoadedVault loaded = vault_load(data);
  EXPECT_EQ(loaded.blob, first);
  EXPECT_EQ(loaded.source, VaultSource::kBackup);
  EXPECT_GT(loaded.backup_time_ms, 1'600'000'000'000);
  VaultMark stale;
  EXPECT_EQ(error_of([&] { vault_save(data, second, stale); }),
            "could not save the vault: the vault changed on disk since it was opened; open it "
            "again");

  vault_wipe(data);
  EXPECT_TRUE(fs::is_empty(data));
  EXPECT_TRUE(vault_load(data).blob.empty());
}

TEST(VaultStoreWin32, WorksInFoldersWithOtherScriptsAndLongPaths) {
  Scratch dir;
  // Non-ASCII (Latin, Greek, CJK, an emoji outside the BMP) and a folder well past 260 characters.
  const fs::path unicode =
      dir.path() / L"K\u00e4ytt\u00e4j\u00e4 \u03b1\u03b2 \u6570\u636e \U0001F511";
  fs::path deep = dir.path();
  for (int i = 0; i < 8; ++i) deep /= std::wstring(40, static_cast<wchar_t>(L'a' + i));
  ASSERT_GT(deep.wstring().size(), 320u);
  for (const fs::path& data : {unicode, deep}) {
    const Bytes blob = make_blob(3, 1234);
    save_anew(data, blob);
    save_anew(data, blob);
    EXPECT_EQ(vault_load(data).blob, blob);
    auto lock = FolderLock::acquire(data, "x: ");
    EXPECT_TRUE(lock && lock->holds(data));
    lock.reset();
    vault_wipe(data);
    EXPECT_TRUE(vault_load(data).blob.empty());
  }
}

TEST(VaultStoreWin32, BadPlacesFailWithASentenceAndLoseNothing) {
  Scratch dir;
  // A data folder that is a file.
  const fs::path file = dir.path() / "plain-file";
  write_whole(file, {1, 2, 3});
  const std::string not_folder = error_of([&] { save_anew(file / "data", make_blob(4, 100)); });
  EXPECT_TRUE(not_folder.starts_with("could not save the vault: ")) << not_folder;
  EXPECT_NE(not_folder.find("(os error "), std::string::npos) << not_folder;
  EXPECT_EQ(read_whole(file), (Bytes{1, 2, 3}));

  // A current file that is a folder cannot be read, and the backup is not tried instead.
  const fs::path data = dir.path() / "data";
  save_anew(data, make_blob(5, 100));
  save_anew(data, make_blob(6, 100));
  fs::remove(data / kVaultFile);
  fs::create_directory(data / kVaultFile);
  const std::string unreadable = error_of([&] { vault_load(data); });
  EXPECT_TRUE(unreadable.starts_with("could not read the vault: ")) << unreadable;
  fs::remove(data / kVaultFile);

  // A temporary name taken by a folder is the user's to move.
  fs::create_directory(data / kVaultTempFile);
  EXPECT_EQ(error_of([&] { save_anew(data, make_blob(7, 100)); }),
            "could not save the vault: vault.tavu.tmp is in the way (a folder); move it aside");
}

TEST(VaultStoreWin32, AReadOnlyVaultStaysAsItWas) {
  Scratch dir;
  const fs::path data = dir.path();
  const Bytes kept = make_blob(8, 4000);
  save_anew(data, kept);
  ASSERT_TRUE(SetFileAttributesW((data / kVaultFile).c_str(), FILE_ATTRIBUTE_READONLY));
  const auto start = std::chrono::steady_clock::now();
  const std::string error = error_of([&] { save_anew(data, make_blob(9, 4000)); });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "no waiting";
  EXPECT_TRUE(error.starts_with("could not save the vault: ")) << error;
  EXPECT_NE(error.find("(os error 5)"), std::string::npos) << error;
  EXPECT_EQ(read_whole(data / kVaultFile), kept);
  EXPECT_FALSE(fs::exists(data / kVaultTempFile));
  EXPECT_EQ(vault_load(data).blob, kept);
}

// Another program holding "vault.tavu" open for a moment (as antivirus scanners do after every
// write) delays the save; one holding it for good makes the save fail with the system's
// sentence, and the vault stays whole either way.
TEST(VaultStoreWin32, AVaultHeldOpenByAnotherProgram) {
  Scratch dir;
  const fs::path data = dir.path();
  const Bytes kept = make_blob(10, 3000), next = make_blob(11, 3000);
  save_anew(data, kept);
  for (DWORD sharing : {DWORD{0}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
    VaultMark mark = vault_load(data).current;
    HANDLE held = CreateFileW((data / kVaultFile).c_str(), GENERIC_READ, sharing, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::string error = error_of([&] { vault_save(data, next, mark); });
    EXPECT_TRUE(error.starts_with("could not save the vault: ")) << error;
    EXPECT_NE(error.find("(os error "), std::string::npos) << error;
    CloseHandle(held);
    EXPECT_EQ(read_whole(data / kVaultFile), kept) << sharing;
    EXPECT_FALSE(fs::exists(data / kVaultTempFile)) << sharing;

    held = CreateFileW((data / kVaultFile).c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      CloseHandle(held);
    });
    mark = vault_load(data).current;  // waits for a holder that shares nothing
    EXPECT_EQ(error_of([&] { vault_save(data, next, mark); }), "") << sharing;
    release.join();
    EXPECT_EQ(vault_load(data).blob, next);
    save_anew(data, kept);
  }
}

TEST(FolderLockWin32, KeepsASecondCopyOut) {
  Scratch dir;
  auto first = FolderLock::acquire(dir.path(), "could not use the data folder: ");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->holds(dir.path()));
  EXPECT_FALSE(FolderLock::acquire(dir.path(), "could not use the data folder: "));
  first.reset();
  EXPECT_TRUE(FolderLock::acquire(dir.path(), "could not use the data folder: "));
  const std::string missing = error_of(
      [&] { FolderLock::acquire(dir.path() / "none", "could not use the data folder: "); });
  EXPECT_TRUE(missing.starts_with("could not use the data folder: ")) << missing;
}

TEST(FileSystemWin32, NamesTheVolumesKindAndTrustsLocalLocks) {
  Scratch dir;
  const auto here = file_system_of(dir.path());
  ASSERT_TRUE(here);
  EXPECT_FALSE(here->name.empty());
  EXPECT_TRUE(here->shared_locks) << here->name;  // the temporary folder is on a local disk
  // A data folder not made yet is judged by the folder it will be made in.
  const auto later = file_system_of(dir.path() / "not" / "yet");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->name, here->name);
}

// The crash table: a saver process killed at random points of its saves always leaves a vault
// that loads as one of the blobs it saved, whole.
constexpr const char* kSaverVariable = "QUORVEL_TEST_SAVER_DIR";

// The saver's i-th blob, sized 1 kB to 200 kB, carrying i in the eight octets after the magic.
Bytes crash_blob(std::uint64_t i) {
  Bytes blob = make_blob(i, 1000 + (i * 7919) % 200000);
  for (int k = 0; k < 8; ++k) blob[8 + k] = static_cast<std::uint8_t>(i >> (8 * k));
  return blob;
}

// Run only as the child of the test below.
TEST(VaultStoreWin32Crash, DISABLED_Saver) {
  const char* dir = std::getenv(kSaverVariable);
  if (dir == nullptr) GTEST_SKIP();
  for (std::uint64_t i = 1;; ++i) save_anew(dir, crash_blob(i));
}

TEST(VaultStoreWin32Crash, SurvivesKillsAtRandomPoints) {
  Scratch dir;
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  SetEnvironmentVariableA(kSaverVariable, dir.path().string().c_str());
  std::mt19937 random(27);
  std::uint64_t seen_saves = 0;
  for (int round = 0; round < 12; ++round) {
    std::wstring command =
        L"\"" + std::wstring(self) +
        L"\" --gtest_also_run_disabled_tests --gtest_filter=VaultStoreWin32Crash.DISABLED_Saver";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // no handles: the saver's output goes nowhere
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &child));
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + random() % 400));
    TerminateProcess(child.hProcess, 9);
    WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);

    const LoadedVault loaded = vault_load(dir.path());
    if (loaded.blob.empty()) continue;  // killed before its first save
    std::uint64_t index = 0;
    for (int k = 0; k < 8; ++k) index |= std::uint64_t{loaded.blob[8 + k]} << (8 * k);
    const bool whole = loaded.blob == crash_blob(index);
    EXPECT_TRUE(whole) << "round " << round << ": a torn vault of " << loaded.blob.size();
    ++seen_saves;
  }
  SetEnvironmentVariableA(kSaverVariable, nullptr);
  EXPECT_GT(seen_saves, 0u);
}

}  // namespace
}  // namespace quorvel::files
