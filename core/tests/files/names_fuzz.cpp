// libFuzzer target for the hand-out name functions: any header value must come out as a plain
// name of one folder level, and the functions must agree with each other.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/names.hpp"

using namespace quorvel::files;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool valid_utf8(const std::string& s) { return utf8_lossy(s) == s; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);

  // Decoding always gives valid UTF-8, and decoding a value without "%" changes only invalid text.
  std::string decoded = percent_decode(raw);
  check(valid_utf8(decoded));
  check(valid_utf8(utf8_lossy(raw)));

  for (const std::string& name : {file_name_from_header(raw), safe_file_name(raw)}) {
    check(!name.empty() && name.size() <= kLongestFileName);
    for (char c : name) {
      check((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == ' ' || c == '-' || c == '.' || c == '_');
    }
    check(name.front() != '.' && name.front() != ' ');
    check(safe_file_name(name) == name || name.back() == '.' || name.back() == ' ');
    // Every clash name stays one plain name in the same folder.
    auto split = split_extension(name);
    check(clash_name(split, 0) == name);
    std::string last = clash_name(split, kMaxClashNumber);
    check(last.find('/') == std::string::npos && last != "." && last != "..");
  }

  // The header rule: a value with anything invisible becomes the fallback name.
  bool visible = true;
  for (unsigned char c : raw) visible = visible && (c == '\t' || (c >= 32 && c <= 126));
  if (!visible) check(file_name_from_header(raw) == kFallbackFileName);
  return 0;
}
