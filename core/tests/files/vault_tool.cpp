// A helper program for the file-layer tests: runs one store operation in a process of its own, so
// that a test can kill it half way (SIGKILL) or run it under the fault shim (fault_shim.c).
//
//   vault_tool save DIR SEED SIZE     loads, then saves make_blob(SEED, SIZE); prints "ok" or
//                                     "error: <text>"
//   vault_tool soak DIR FIRST         loads, then saves soak_blob(FIRST), soak_blob(FIRST + 1), ...
//                                     forever, writing "b <i>" before and "d <i>" after each save
//   vault_tool witness-soak DIR ID FIRST
//                                     swaps soak_record(FIRST), soak_record(FIRST + 1), ... into
//                                     the witness ID forever, each against the one before,
//                                     writing "b <i>" before and "d <i>" after each swap
//   vault_tool lock DIR [--no-wait]   takes the folder lock of DIR; prints "locked" or "busy";
//                                     holds it until standard input closes unless --no-wait
//   vault_tool witness DIR ID SEED SIZE
//                                     loads the witness ID in the folder DIR, then swaps in
//                                     make_blob(SEED, SIZE) against what it loaded; prints "ok" or
//                                     "error: <text>"
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/file_error.hpp"
#include "files/folder_lock.hpp"
#include "files/vault_store.hpp"
#include "files/witness_store.hpp"
#include "test_support.hpp"

using namespace quorvel::files;

namespace {

void say(const std::string& line) {
  std::string text = line + "\n";
  // Unbuffered, so a line is in the pipe before the step it announces begins.
  ssize_t unused = ::write(1, text.data(), text.size());
  (void)unused;
}

// Under the fault shim: start counting system calls now, and report the counts afterwards.
void shim_call(const char* name) {
  if (auto fn = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, name))) fn();
}

// Runs one store operation with the shim counting, and prints "ok" or "error: <text>".
template <typename Step>
int under_shim(Step step) {
  shim_call("quorvel_fault_arm");
  try {
    step();
    shim_call("quorvel_fault_disarm");
    say("ok");
  } catch (const FileError& e) {
    shim_call("quorvel_fault_disarm");
    say(std::string("error: ") + e.what());
  }
  shim_call("quorvel_fault_report");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string command = argv[1];
  std::filesystem::path dir = argv[2];
  try {
    if (command == "save" && argc == 5) {
      auto blob = quorvel::files::testing::make_blob(std::strtoull(argv[3], nullptr, 10),
                                                     std::strtoull(argv[4], nullptr, 10));
      VaultMark mark = vault_load(dir).current;
      return under_shim([&] { vault_save(dir, blob, mark); });
    }
    if (command == "soak" && argc == 4) {
      VaultMark mark = vault_load(dir).current;
      for (std::uint64_t i = std::strtoull(argv[3], nullptr, 10);; ++i) {
        auto blob = quorvel::files::testing::soak_blob(i);
        say("b " + std::to_string(i));
        vault_save(dir, blob, mark);
        say("d " + std::to_string(i));
      }
    }
    if (command == "witness" && argc == 6) {
      auto record = quorvel::files::testing::make_blob(std::strtoull(argv[4], nullptr, 10),
                                                       std::strtoull(argv[5], nullptr, 10));
      const std::string expected = witness_expectation(witness_load(dir, argv[3]));
      return under_shim([&] { witness_swap(dir, argv[3], record, expected); });
    }
    if (command == "witness-soak" && argc == 5) {
      std::string expected = witness_expectation(witness_load(dir, argv[3]));
      for (std::uint64_t i = std::strtoull(argv[4], nullptr, 10);; ++i) {
        auto record = quorvel::files::testing::soak_record(i);
        say("b " + std::to_string(i));
        witness_swap(dir, argv[3], record, expected);
        expected = witness_expectation({WitnessState::kPresent, record, {}});
        say("d " + std::to_string(i));
      }
    }
    if (command == "lock" && argc >= 3) {
      auto lock = FolderLock::acquire(dir, "could not lock: ");
      say(lock ? "locked" : "busy");
      if (lock && !(argc == 4 && std::strcmp(argv[3], "--no-wait") == 0)) {
        char c;
        while (::read(0, &c, 1) > 0) {
        }
      }
      return 0;
    }
  } catch (const std::exception& e) {
    say(std::string("exception: ") + e.what());
    return 1;
  }
  return 2;
}
