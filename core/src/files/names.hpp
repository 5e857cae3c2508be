// Names of hand-out files: how a suggested name travels from the page and how it is made safe.
//
// The page sends the suggested name percent-encoded in the request header "x-file-name" and the
// mode in "x-save-mode". Both are outside input: a name may try to climb out of the folder
// ("../../x", "..\\x"), carry control characters, or be nothing but dots. These functions turn any
// header into a plain file name of at most 120 characters from [A-Za-z0-9 ._-], never empty, never
// starting or ending with a dot or a space (so never "." or ".."), never a Windows device name,
// so that joining it to a folder always names a file directly inside that folder.
//
// The sequence for one save: header_value -> percent_decode -> safe_file_name -> split_extension
// -> clash_name(stem, extension, n) for n = 0, 1, ... 999 until one can be created.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::files {

inline constexpr std::string_view kFallbackFileName = "quorvel-file";
inline constexpr std::size_t kLongestFileName = 120;
inline constexpr int kMaxClashNumber = 999;

// A header's value when it is present and holds only visible ASCII (32 to 126) or tabs; the empty
// text when it is missing or holds anything else.
std::string header_value(std::optional<std::string_view> raw);

// Percent-decoding of a URI component: from left to right a "%" followed by two hexadecimal
// digits becomes that octet, every other character (a lone "%" included) is kept. The octets are
// read as UTF-8, each invalid sequence replaced by U+FFFD, so the result is always valid UTF-8.
std::string percent_decode(std::string_view text);

// Reads octets as UTF-8, replacing each maximal invalid subpart by U+FFFD.
std::string utf8_lossy(std::string_view octets);

// The safe form of a suggested name (UTF-8 in, ASCII out): the text after the last "/" or "\"
// (one trailing separator dropped first), every character other than an ASCII letter, digit,
// space, "-", "." or "_" replaced by "-", dots and spaces trimmed from both ends, "quorvel-file"
// when nothing is left, a "-" after a Windows device name, cut to 120 characters and trimmed of
// dots and spaces at the end once more. A hand-out file travels between computers, so the name
// is one that Windows takes as it is, on every platform.
std::string safe_file_name(std::string_view name);

// True when Windows reads `name` as a device rather than a file: CON, PRN, AUX, NUL, COM1 to COM9
// or LPT1 to LPT9, in any case, alone or followed by spaces or by a dot and anything.
bool is_reserved_device_name(std::string_view name);

// A safe name split at its last "." into stem and extension (with the dot); no dot, no extension.
struct SplitName {
  std::string stem;
  std::string extension;
};
SplitName split_extension(std::string_view safe_name);

// The n-th name tried for a clash: n = 0 is stem + extension, else stem + "-" + n + extension.
std::string clash_name(const SplitName& name, int n);

// True only when the mode header is exactly "documents" (after the visibility rule).
bool is_documents_mode(std::optional<std::string_view> raw_mode_header);

// The whole path from the header to the safe name: visibility rule, percent-decoding, safe form.
std::string file_name_from_header(std::optional<std::string_view> raw_name_header);

}  // namespace quorvel::files
