// A software TPM 2.0 for tests and benchmarks: swtpm, started in a fresh temporary state folder on
// free loopback ports, stopped and its folder removed at the end.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace quorvel::tpm::testing {

class Swtpm {
 public:
  // Starts swtpm; throws std::runtime_error when it cannot (no swtpm on the machine, or it does
  // not answer within ten seconds).
  Swtpm();
  ~Swtpm();
  Swtpm(const Swtpm&) = delete;
  Swtpm& operator=(const Swtpm&) = delete;

  // "swtpm:host=127.0.0.1,port=P": the TCTI string that reaches it.
  const std::string& tcti() const { return tcti_; }

  // Another computer's TPM on the same ports: stopped, its state thrown away, started anew.
  void replace();

  // True when the swtpm program is installed.
  static bool available();

 private:
  void start();
  void start_on_free_ports();
  void stop();

  std::filesystem::path state_;
  std::string tcti_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A TCTI string to a loopback port where nothing listens.
std::string closed_port_tcti();

}  // namespace quorvel::tpm::testing
