// Shared pieces of the file-layer tests: scratch folders, blobs, child processes, small mounts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::files::testing {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A vault-shaped blob: the magic followed by octets drawn from `seed`, `size` octets in all.
Bytes make_blob(std::uint64_t seed, std::size_t size);

// The blob the crash helper writes as its `index`-th save (sizes vary from 9 octets to ~256 kB).
Bytes soak_blob(std::uint64_t index);
// The witness record it writes as its `index`-th swap (1 octet to 64 KiB).
Bytes soak_record(std::uint64_t index);

// A load's blob (empty for none), and a save made the way a fresh process makes it: load, then
// save against the mark that load found.
Bytes load_blob(const std::filesystem::path& data_dir);
void save_anew(const std::filesystem::path& data_dir, const Bytes& blob);

// The whole content of a file, or nothing when it cannot be read.
std::optional<Bytes> read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const Bytes& bytes);
Bytes text_bytes(const std::string& text);

// Runs a program with arguments and extra environment entries ("NAME=VALUE"), returning its exit
// status (-1 when it did not exit normally) and what it wrote to standard output.
struct RunResult {
  int status = -1;
  std::string out;
};
RunResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// Runs `body` in a child process that has its own mount namespace (in a user namespace when the
// tests do not run as root), so it may mount small file systems without touching the machine's
// own mounts. Returns the text the body returned, or nothing when namespaces are not available.
std::optional<std::string> in_private_mounts(const std::function<std::string()>& body);

// True where no test may be skipped for want of something on the machine: QUORVEL_REQUIRE_ALL=1,
// which the test command sets.
bool every_test_must_run();

// Mounts a tmpfs of `kib` KiB at `where` (inside in_private_mounts); throws on failure.
void mount_tmpfs(const std::filesystem::path& where, int kib);
// Makes the mount at `where` read-only.
void remount_read_only(const std::filesystem::path& where);

}  // namespace quorvel::files::testing
