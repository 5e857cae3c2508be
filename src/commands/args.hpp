// Decoding of a command's named JSON arguments into their types before its handler runs.
//
// A missing argument fails with "command <name> missing required key <argument>"; one that does
// not fit its type fails with "invalid args `<argument>` for command `<name>`: <reason>", the
// reason naming what was found and what was expected.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "commands/command.hpp"

namespace quorvel {

class Args {
 public:
  // A body that is not a JSON object holds no arguments.
  Args(std::string_view command, const Body& body);

  bool has(std::string_view key) const;
  std::string text(std::string_view key) const;
  // The text of `key`, which must be one of `choices`.
  std::string choice(std::string_view key, std::initializer_list<std::string_view> choices) const;
  std::uint64_t u64(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;

 private:
  const Json& get(std::string_view key) const;
  std::uint64_t unsigned_value(std::string_view key, std::uint64_t max,
                               std::string_view type) const;
  [[noreturn]] void fail(std::string_view key, const std::string& reason) const;

  std::string command_;
  const Json* object_ = nullptr;
};

}  // namespace quorvel
