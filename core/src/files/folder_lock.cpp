// One running copy per data directory: see instance_lock.hpp.
#include "instance_lock.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "file_error.hpp"

namespace quorvel::files {
namespace {

constexpr std::string_view kPrefix = "could not lock the data folder: ";

// FNV-1a, 64 bits: stable across builds and platforms, which std::hash does not promise. A
// collision could only make a second copy on another folder refuse to start, never let two copies
// share one folder.
std::uint64_t fnv1a64(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::filesystem::path resolved(const std::filesystem::path& data_dir) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(data_dir, ec);
  if (ec) return data_dir.lexically_normal();
  auto canonical = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) return absolute.lexically_normal();
  // "/data/" and "/data" are one folder.
  auto text = canonical.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::filesystem::path InstanceLock::default_lock_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return runtime;
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : temp;
}

std::filesystem::path InstanceLock::lock_file_for(const std::filesystem::path& data_dir,
                                                  const std::filesystem::path& lock_folder) {
  char name[64];
  std::snprintf(name, sizeof name, "quorvel-%lu-%016llx.lock",
                static_cast<unsigned long>(::getuid()),
                static_cast<unsigned long long>(fnv1a64(resolved(data_dir).string())));
  return lock_folder / name;
}

std::optional<InstanceLock> InstanceLock::acquire(const std::filesystem::path& data_dir,
                                                  const std::filesystem::path& lock_folder) {
  auto file = lock_file_for(data_dir, lock_folder);
  // O_NOFOLLOW: in a shared temporary folder another user could plant a link at the name.
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
  if (!fd.valid()) fail_os(kPrefix, errno);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::nullopt;
    fail_os(kPrefix, errno);
  }
  return InstanceLock(std::move(fd));
}

std::string InstanceLock::already_running_message(const std::filesystem::path& data_dir) {
  return "Quorvel is already running with the data folder " + data_dir.string() +
         ". Only one copy can use a vault at a time; switch to the open window instead.";
}

}  // namespace quorvel::files
