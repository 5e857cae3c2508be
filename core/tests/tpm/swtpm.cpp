/*
 * Runs swtpm as a child process on two neighbouring loopback ports, with its state in a temporary
 * folder that lives as long as the object. The constructor makes the folder and starts the child,
 * trying again when a start fails; the child counts as ready once its control port accepts a
 * connection. A pid_ of -1 means that no child is running, and each path that ends or loses the
 * child sets it, so stop() can be called at any time.
 */
#include "swtpm.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; start() hands it on as the child's environment.
extern char** environ;

namespace quorvel::tpm::testing {
namespace {

namespace fs = std::filesystem;

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

// Binds a loopback socket to `port` (0: any free one); returns the socket and sets the port.
int bound_socket(int& port) {
  // Close-on-exec keeps the spawned swtpm from inheriting the socket.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // With port 0 the kernel chose the number, and getsockname has put it into `address`.
  port = ntohs(address.sin_port);
  return fd;
}

// A port P with P + 1 free too (swtpm's control channel).
int free_port_pair() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int port = 0;
    const int first = bound_socket(port);
    if (first < 0) continue;
    int next = port + 1;
    // 65535 has no neighbour above it, so that case counts as a failed attempt. The first socket
    // stays open while the second is tried.
    const int second = next < 65536 ? bound_socket(next) : -1;
    ::close(first);
    if (second >= 0) {
      ::close(second);
      return port;
    }
  }
  throw std::runtime_error("no free pair of loopback ports");
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in address = loopback(port);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

Swtpm::Swtpm() {
  std::string pattern = (fs::temp_directory_path() / "quorvel-swtpm-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  state_ = pattern;
  try {
    start_on_free_ports();
  } catch (...) {
    // The destructor does not run when a constructor throws, so the folder is removed here.
    fs::remove_all(state_);
    throw;
  }
}

Swtpm::~Swtpm() {
  stop();
  std::error_code ignored;
  // The form with an error code does not throw, as a destructor must not.
  fs::remove_all(state_, ignored);
}

bool Swtpm::available() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    if (::access((std::string(dir) + "/swtpm").c_str(), X_OK) == 0) return true;
  }
  return false;
}

void Swtpm::start() {
  port_ = free_port_pair();
  const std::string server = "type=tcp,bindaddr=127.0.0.1,port=" + std::to_string(port_);
  const std::string ctrl = "type=tcp,bindaddr=127.0.0.1,port=" + std::to_string(port_ + 1);
  const std::string state = "dir=" + state_.string();
  std::vector<std::string> args = {"swtpm",
                                   "socket",
                                   "--tpm2",
                                   "--tpmstate",
                                   state,
                                   "--server",
                                   server,
                                   "--ctrl",
                                   ctrl,
                                   "--flags",
                                   "not-need-init,startup-clear"};
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must stay alive and unchanged until the
  // spawn.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (::posix_spawnp(&pid_, "swtpm", nullptr, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
    throw std::runtime_error("could not start swtpm");
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!accepts(port_ + 1)) {
    int status = 0;
    // With WNOHANG the answer is 0 while the child runs. Its pid means that it has ended and is
    // now reaped, so it must not be waited for again.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("swtpm ended at start");
    }
    if (std::chrono::steady_clock::now() > deadline) {
      stop();
      throw std::runtime_error("swtpm did not answer");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The TCTI module is given the server port only and finds the control channel at the next one,
  // hence the pair.
  tcti_ = "swtpm:host=127.0.0.1,port=" + std::to_string(port_);
}

void Swtpm::stop() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  // Waiting until the child is gone lets callers delete its state without it writing there again.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

void Swtpm::replace() {
  stop();
  // Only the contents go; with no state to load, swtpm starts as a new TPM.
  for (const auto& entry : fs::directory_iterator(state_)) fs::remove_all(entry.path());
  start_on_free_ports();
}

// Another program (a test running beside) may take the ports between their choice and swtpm's
// start: then swtpm ends at once, and other ports are tried.
void Swtpm::start_on_free_ports() {
  for (int attempt = 1;; ++attempt) {
    try {
      start();
      return;
    } catch (const std::runtime_error&) {
      // The fifth failure is passed on to the caller. A failed start() leaves no child running, so
      // the next attempt begins clean.
      if (attempt == 5) throw;
    }
  }
}

std::string closed_port_tcti() {
  int port = 0;
  const int fd = bound_socket(port);  // bound, never listening: connections are refused
  if (fd < 0) throw std::runtime_error("no free loopback port");
  static std::vector<int> held;  // kept bound so that nothing else takes the port meanwhile
  held.push_back(fd);
  return "swtpm:host=127.0.0.1,port=" + std::to_string(port);
}

}  // namespace quorvel::tpm::testing
