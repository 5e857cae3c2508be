// Errors of the file layer and the plain-text reasons they carry.
//
// Every failure of the vault store and of the hand-out saver reaches the page as one line of text:
// a fixed prefix naming what failed ("could not save the vault: ") followed by a reason. For an
// operating-system failure the reason is the system's own message and its code, for example
// "No space left on device (os error 28)", so that a user or a support page can look it up.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel::files {

// A failure of a file operation; what() is the whole line shown to the user.
class FileError : public std::runtime_error {
 public:
  explicit FileError(const std::string& text) : std::runtime_error(text) {}
};

// The system's description of an errno value with its code: "Is a directory (os error 21)".
std::string os_reason(int error_number);

// Throws FileError(prefix + os_reason(error_number)).
[[noreturn]] void fail_os(std::string_view prefix, int error_number);

}  // namespace quorvel::files
