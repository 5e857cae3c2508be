// Hand-out names: the header's visibility rule, percent-decoding, the safe form and clash names.
#include "files/names.hpp"

#include <gtest/gtest.h>

namespace quorvel::files {
namespace {

const std::string kRepl = "\xEF\xBF\xBD";  // U+FFFD

TEST(HeaderValue, KeepsOnlyVisibleAsciiAndTabs) {
  struct {
    std::optional<std::string_view> raw;
    std::string expected;
  } cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"plain name.json", "plain name.json"},
      {"tab\there", "tab\there"},
      {"~ !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}", "~ !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}"},
      {std::string_view("nul\0x", 5), ""},
      {"line\nbreak", ""},
      {"del\x7f", ""},
      {"unit\x1fsep", ""},
      {"caf\xC3\xA9", ""},  // raw UTF-8 in a header is not visible ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(header_value(c.raw), c.expected);
  EXPECT_TRUE(is_documents_mode("documents"));
  for (auto mode : {"Documents", "documents ", "dialog", "", "documents\x01"}) {
    EXPECT_FALSE(is_documents_mode(mode)) << mode;
  }
  EXPECT_FALSE(is_documents_mode(std::nullopt));
}

TEST(PercentDecode, DecodesPairsAndKeepsEverythingElse) {
  struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"%4", "%4"},  // a "%" with one character after it stays
      {"%", "%"},
      {"%%41", "%A"},  // the first "%" is not followed by two hex digits
      {"%41%42", "AB"},
      {"%4g", "%4g"},
      {"%zz", "%zz"},
      {"%2e%2E%2f", "../"},  // both cases of hex digits
      {"%C3%A9", "\xC3\xA9"},
      {"%25%34%31", "%41"},  // decoded once, not again
      {"a+b", "a+b"},        // a URI component has no "+" for space
      {"%00", std::string(1, '\0')},
      {"%FF", kRepl},
      {"%C3", kRepl},
      {"%E2%82%AC", "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

// Expected values taken from a WHATWG TextDecoder, a decoder nobody here wrote.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"\xC0\x80", kRepl + kRepl},                          // overlong lead octet
      {"\xE2\x82", kRepl},                                  // cut short
      {"\xED\xA0\x80", kRepl + kRepl + kRepl},              // a surrogate
      {"\xF4\x90\x80\x80", kRepl + kRepl + kRepl + kRepl},  // above U+10FFFF
      {"\xF0\x9F\x98"
       "A",
       kRepl + "A"},
      {"\xFF", kRepl},
      {"\x80", kRepl},
      {"\xE0\x80\x9F", kRepl + kRepl + kRepl},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
      {"\xEF\xBF\xBD", kRepl},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
}

TEST(SafeFileName, FollowsTheRulesForEveryKindOfName) {
  const std::string long_name(200, 'a');
  struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"tavu-signed-1a2b3c4d-n7-k12.json", "tavu-signed-1a2b3c4d-n7-k12.json"},
      {"quorvel-seed-0123abcd.json", "quorvel-seed-0123abcd.json"},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\Windows\\evil.json", "evil.json"},
      {"a/b\\c/", "c"},  // one trailing separator is dropped first
      {"a/b//", "quorvel-file"},
      {"/", "quorvel-file"},
      {"..", "quorvel-file"},
      {". . .  ..", "quorvel-file"},
      {"", "quorvel-file"},
      {".json", "json"},
      {"..hidden..", "hidden"},
      {"  spaced name .txt  ", "spaced name .txt"},
      {"caf\xC3\xA9.json", "caf-.json"},  // one "-" per character, not per octet
      {"\xF0\x9F\x98\x80.json", "-.json"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "--"},
      {"bad\xFFoctet", "bad-octet"},
      {"a:b*c?d\"e<f>g|h'i", "a-b-c-d-e-f-g-h-i"},
      {"tab\tand\nnewline\x01", "tab-and-newline-"},
      {"%4", "-4"},
      {long_name, std::string(120, 'a')},
      // Windows drops a trailing dot or space: none is left by the cut either.
      {std::string(119, 'a') + ". b", std::string(119, 'a')},
      {std::string(118, 'a') + " .b", std::string(118, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.in), c.out) << c.in;
}

TEST(SafeFileName, NeverNamesAWindowsDevice) {
  struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"CON", "CON-"},
      {"con.txt", "con-.txt"},
      {"Nul.tar.gz", "Nul-.tar.gz"},
      {"aux .json", "aux- .json"},
      {"prn", "prn-"},
      {"COM1", "COM1-"},
      {"lpt9.json", "lpt9-.json"},
      {"dir\\CoM5.x", "CoM5-.x"},
      {"COM:1", "COM-1"},  // the ":" is gone before the check
      {"NUL" + std::string(200, 'x'), "NUL" + std::string(117, 'x')},
      {"NUL." + std::string(200, 'x'), "NUL-." + std::string(115, 'x')},
      // Not devices: longer or other words, port numbers outside 1 to 9.
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"COM0", "COM0"},
      {"COM10", "COM10"},
      {"LPT", "LPT"},
      {"xCON", "xCON"},
      {"my-nul.txt", "my-nul.txt"},
  };
  for (const auto& c : cases) {
    const std::string safe = safe_file_name(c.in);
    EXPECT_EQ(safe, c.out) << c.in;
    EXPECT_FALSE(is_reserved_device_name(safe)) << c.in;
    // Every clash name made from it is as safe.
    EXPECT_FALSE(is_reserved_device_name(clash_name(split_extension(safe), 7))) << c.in;
  }
  for (auto name : {"CON", "con", "cOn.", "NUL.txt", "AUX  ", "AUX  .x", "com3.a.b", "LPT1"}) {
    EXPECT_TRUE(is_reserved_device_name(name)) << name;
  }
}

TEST(FileNameFromHeader, RunsTheWholeChain) {
  struct {
    std::optional<std::string_view> header;
    std::string out;
  } cases[] = {
      {"tavu-signed-1a2b3c4d-n7-k12.json", "tavu-signed-1a2b3c4d-n7-k12.json"},
      {"..%2F..%5Cx%20%C3%A9.json", "x -.json"},  // encodeURIComponent("../..\\x é.json")
      {"%2E%2E%2F%2E%2E%2F", "quorvel-file"},
      {"%4", "-4"},
      {"%00%0A", "--"},
      {"name\x01.json", "quorvel-file"},  // invisible character: the whole header goes
      {"name\x7f", "quorvel-file"},
      {std::nullopt, "quorvel-file"},
      {"", "quorvel-file"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name_from_header(c.header), c.out);
}

TEST(ClashName, NumbersBeforeTheLastExtension) {
  struct {
    const char* safe;
    std::vector<std::string> names;  // n = 0, 1, 2, 999
  } cases[] = {
      {"tavu-signed-1a2b3c4d-n7-k12.json",
       {"tavu-signed-1a2b3c4d-n7-k12.json", "tavu-signed-1a2b3c4d-n7-k12-1.json",
        "tavu-signed-1a2b3c4d-n7-k12-2.json", "tavu-signed-1a2b3c4d-n7-k12-999.json"}},
      {"quorvel-file", {"quorvel-file", "quorvel-file-1", "quorvel-file-2", "quorvel-file-999"}},
      {"json", {"json", "json-1", "json-2", "json-999"}},
      {"a.tar.gz", {"a.tar.gz", "a.tar-1.gz", "a.tar-2.gz", "a.tar-999.gz"}},
  };
  for (const auto& c : cases) {
    auto split = split_extension(c.safe);
    std::vector<std::string> got = {clash_name(split, 0), clash_name(split, 1),
                                    clash_name(split, 2), clash_name(split, 999)};
    EXPECT_EQ(got, c.names);
  }
}

}  // namespace
}  // namespace quorvel::files
