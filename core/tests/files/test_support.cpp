// Shared pieces of the file-layer tests: see test_support.hpp.
#include "test_support.hpp"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "files/vault_store.hpp"

namespace quorvel::files::testing {
namespace {

// Steps `state` by a fixed odd amount and returns a scrambled copy of it, so the whole sequence
// follows from the starting value. Another process can rebuild the same blob from its seed.
std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // An interrupted read is tried again; another error ends the loop as end of file does, and
    // what had arrived is returned.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Counts a short write as a failure, since the id map files under /proc take their content in a
// single write.
bool write_text(const char* file, const std::string& text) {
  int fd = ::open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-files-XXXXXX").string();
  // mkdtemp fills in the six X in place, so `pattern` is the real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Tests make folders read-only and plant FIFOs; put rights back so removal can reach everything.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so links are excluded here: otherwise rights would change on a
    // folder outside the scratch tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  // The iterator visits what is below the root, not the root itself, so that gets its rights back
  // here.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

// After the eight octets of magic, each octet is the low one of the next splitmix value. A size
// under 8 gives a magic cut short, which soak_record can ask for.
Bytes make_blob(std::uint64_t seed, std::size_t size) {
  Bytes blob(size);
  const char magic[] = "TAVUVLT1";
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < size; ++i) {
    blob[i] =
        i < 8 ? static_cast<std::uint8_t>(magic[i]) : static_cast<std::uint8_t>(splitmix(state));
  }
  return blob;
}

// Draws the size from a state of its own, so the index alone fixes it: 9 plus 0 to 262143 gives 9
// to 262152 octets, which stays at or above the smallest vault a load accepts.
Bytes soak_blob(std::uint64_t index) {
  std::uint64_t state = index * 7919 + 17;
  return make_blob(index, 9 + splitmix(state) % (256 * 1024));
}

Bytes soak_record(std::uint64_t index) {
  std::uint64_t state = index * 104729 + 3;
  return make_blob(index, 1 + splitmix(state) % (64 * 1024));
}

std::optional<Bytes> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

Bytes load_blob(const std::filesystem::path& data_dir) { return vault_load(data_dir).blob; }

void save_anew(const std::filesystem::path& data_dir, const Bytes& blob) {
  // If the current file cannot be read, this load throws and no save is tried; the error text then
  // speaks of reading.
  VaultMark mark = vault_load(data_dir).current;
  vault_save(data_dir, blob, mark);
}

void write_file(const std::filesystem::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("could not write " + file.string());
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

RunResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int pipe_fds[2];
  // Close-on-exec drops both pipe ends in the new program, but the copy that dup2 puts at
  // descriptor 1 does not inherit the flag and stays open.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    for (const auto& entry : env) ::putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  RunResult result;
  // Drained before waitpid: a program that fills the pipe would block in its write and never exit.
  result.out = read_all(pipe_fds[0]);
  ::close(pipe_fds[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

std::optional<std::string> in_private_mounts(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // Read before unshare, because in a new user namespace without a map these calls give the
    // overflow id instead.
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    int flags = CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER);
    if (::unshare(flags) != 0) ::_exit(3);
    if (uid != 0) {
      // The kernel refuses a group map from an unprivileged process until setgroups is denied, so
      // this goes first.
      write_text("/proc/self/setgroups", "deny");
      // Makes the user root inside the namespace, with a map one id long: uid 1000 gives the line
      // "0 1000 1".
      if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        ::_exit(3);
      }
    }
    // Keep every mount made below out of the parent's namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(3);
    std::string text;
    // Caught here because an exception would otherwise unwind into this child's copy of the test
    // runner.
    try {
      text = body();
    } catch (const std::exception& e) {
      text = std::string("exception: ") + e.what();
    }
    ssize_t unused = ::write(pipe_fds[1], text.data(), text.size());
    (void)unused;
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text = read_all(pipe_fds[0]);
  ::close(pipe_fds[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // Status 3 is the child's sign that the namespaces could not be set up; a child killed by a
  // signal gives nothing too.
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) == 3) return std::nullopt;
  return text;
}

bool every_test_must_run() {
  const char* value = std::getenv("QUORVEL_REQUIRE_ALL");
  return value != nullptr && std::string(value) == "1";
}

void mount_tmpfs(const std::filesystem::path& where, int kib) {
  std::string options = "size=" + std::to_string(kib) + "k,mode=0755";
  if (::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    throw std::runtime_error(std::string("mount tmpfs: ") + std::strerror(errno));
  }
}

void remount_read_only(const std::filesystem::path& where) {
  // A remount sets the mount's flags anew, so nosuid and nodev are repeated to keep them.
  if (::mount(nullptr, where.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
              nullptr) != 0) {
    throw std::runtime_error(std::string("remount read-only: ") + std::strerror(errno));
  }
}

}  // namespace quorvel::files::testing
