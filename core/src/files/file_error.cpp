// Error texts of the file layer: see file_error.hpp.
#include "file_error.hpp"

#include <system_error>

namespace quorvel::files {

std::string os_reason(int error_number) {
  return std::generic_category().message(error_number) + " (os error " +
         std::to_string(error_number) + ")";
}

void fail_os(std::string_view prefix, int error_number) {
  throw FileError(std::string(prefix) + os_reason(error_number));
}

}  // namespace quorvel::files
