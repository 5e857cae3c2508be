// Names of hand-out files: see names.hpp.
#include "names.hpp"

#include <algorithm>
#include <cstdint>

namespace quorvel::files {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_safe_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '-' || c == '.' || c == '_';
}

// Length of the UTF-8 sequence that starts at s[i] when it is valid, else the length of its
// maximal invalid subpart (at least 1), following the Unicode recommendation for replacement.
// Sets `valid` and, when valid, `code`.
std::size_t utf8_step(std::string_view s, std::size_t i, bool& valid, char32_t& code) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t b0 = byte(i);
  valid = false;
  if (b0 < 0x80) {
    valid = true;
    code = b0;
    return 1;
  }
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second octet
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 1;
  }
  char32_t value = b0 & (0x3F >> need);
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return k;
    std::uint8_t b = byte(i + k);
    std::uint8_t first_lo = k == 1 ? lo : 0x80, first_hi = k == 1 ? hi : 0xBF;
    if (b < first_lo || b > first_hi) return k;
    value = (value << 6) | (b & 0x3F);
  }
  valid = true;
  code = value;
  return need + 1;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the Windows device name that `name` stands for (its part before the first dot,
// less trailing spaces, in any case), or 0 when it names none.
std::size_t device_name_length(std::string_view name) {
  std::string_view base = name.substr(0, std::min(name.find('.'), name.size()));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper;
  for (char c : base) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return 3;
  const bool port = upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
                    upper[3] >= '1' && upper[3] <= '9';
  return port ? 4 : 0;
}

}  // namespace

std::string header_value(std::optional<std::string_view> raw) {
  if (!raw) return {};
  for (char c : *raw) {
    auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 32 || u > 126)) return {};
  }
  return std::string(*raw);
}

std::string utf8_lossy(std::string_view octets) {
  std::string out;
  out.reserve(octets.size());
  for (std::size_t i = 0; i < octets.size();) {
    bool valid;
    char32_t code;
    std::size_t n = utf8_step(octets, i, valid, code);
    if (valid) {
      out.append(octets.substr(i, n));
    } else {
      out.append(kReplacement);
    }
    i += n;
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string octets;
  octets.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        octets.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    octets.push_back(text[i]);
  }
  return utf8_lossy(octets);
}

std::string safe_file_name(std::string_view name) {
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  if (auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) {
    name.remove_prefix(cut + 1);
  }

  std::string safe;
  for (std::size_t i = 0; i < name.size();) {
    bool valid;
    char32_t code = 0;
    std::size_t n = utf8_step(name, i, valid, code);
    // Each character becomes one "-", whatever its length in octets; an invalid octet sequence
    // counts as the one replacement character it would be read as.
    safe.push_back(valid && is_safe_char(code) ? static_cast<char>(code) : '-');
    i += n;
  }

  auto trimmed = [](char c) { return c == '.' || c == ' '; };
  std::size_t begin = 0, end = safe.size();
  while (begin < end && trimmed(safe[begin])) ++begin;
  while (end > begin && trimmed(safe[end - 1])) --end;
  safe = safe.substr(begin, end - begin);
  if (safe.empty()) return std::string(kFallbackFileName);

  // A device name stays a device on Windows whatever its extension: "-" after the name makes it
  // a plain one ("CON.txt" -> "CON-.txt"), and cannot be cut off below.
  if (std::size_t length = device_name_length(safe)) safe.insert(length, 1, '-');
  safe.resize(std::min(safe.size(), kLongestFileName));
  // Windows drops a trailing dot or space from a name, so one left by the cut goes here; the name
  // still starts with another character, so it can never be "." or ".." or climb out of its
  // folder.
  while (trimmed(safe.back())) safe.pop_back();
  return safe;
}

bool is_reserved_device_name(std::string_view name) { return device_name_length(name) != 0; }

SplitName split_extension(std::string_view safe_name) {
  auto dot = safe_name.rfind('.');
  if (dot == std::string_view::npos) return {std::string(safe_name), {}};
  return {std::string(safe_name.substr(0, dot)), std::string(safe_name.substr(dot))};
}

std::string clash_name(const SplitName& name, int n) {
  if (n == 0) return name.stem + name.extension;
  return name.stem + "-" + std::to_string(n) + name.extension;
}

bool is_documents_mode(std::optional<std::string_view> raw_mode_header) {
  return header_value(raw_mode_header) == "documents";
}

std::string file_name_from_header(std::optional<std::string_view> raw_name_header) {
  return safe_file_name(percent_decode(header_value(raw_name_header)));
}

}  // namespace quorvel::files
