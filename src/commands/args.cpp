/*
 * Reads named arguments out of a call's JSON body and checks their types. The typed readers fetch
 * the value through one lookup, which throws when the key is absent, and report a misfit through
 * one function that also throws, so a handler sees only values that passed. The body is pointed
 * to, not copied, and must outlive the reader.
 */
#include "commands/args.hpp"

#include <limits>

namespace quorvel {
namespace {

// What was found, in the words a JSON reader uses for it.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // Reached by binary and discarded values.
    default:
      return "unsupported value";
  }
}

}  // namespace

Args::Args(std::string_view command, const Body& body) : command_(command) {
  if (const auto* json = std::get_if<Json>(&body); json != nullptr && json->is_object()) {
    object_ = json;
  }
}

const Json& Args::get(std::string_view key) const {
  if (object_ != nullptr) {
    if (auto it = object_->find(key); it != object_->end()) return *it;
  }
  throw CommandError("command " + command_ + " missing required key " + std::string(key));
}

void Args::fail(std::string_view key, const std::string& reason) const {
  throw CommandError("invalid args `" + std::string(key) + "` for command `" + command_ +
                     "`: " + reason);
}

// A key whose value is null counts as present, though reading it as text or a number then fails
// with "invalid type".
bool Args::has(std::string_view key) const {
  return object_ != nullptr && object_->find(key) != object_->end();
}

std::string Args::choice(std::string_view key,
                         std::initializer_list<std::string_view> choices) const {
  std::string value = text(key);
  std::string expected;
  for (std::string_view c : choices) {
    if (value == c) return value;
    // Dumping as JSON adds the quotes: for choices a and b, the value c gives: invalid value:
    // string "c", expected "a" or "b".
    expected += (expected.empty() ? "" : " or ") + Json(c).dump();
  }
  fail(key, "invalid value: " + describe(Json(value)) + ", expected " + expected);
}

std::string Args::text(std::string_view key) const {
  const Json& value = get(key);
  if (!value.is_string()) fail(key, "invalid type: " + describe(value) + ", expected a string");
  return value.get<std::string>();
}

std::uint64_t Args::unsigned_value(std::string_view key, std::uint64_t max,
                                   std::string_view type) const {
  const Json& value = get(key);
  // This test must come first, since is_number_integer is also true for unsigned values. The
  // parser stores whole numbers from zero up as unsigned, so 4294967296 read as u32 passes here
  // and fails on the maximum.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > max) fail(key, "invalid value: " + describe(value) + ", expected " + std::string(type));
    return n;
  }
  // What remains is signed, such as a parsed -1, and is reported as a bad value. 3.0 is a float,
  // and so is a whole number too large for 64 bits; both end below as a bad type.
  if (value.is_number_integer()) {
    fail(key, "invalid value: " + describe(value) + ", expected " + std::string(type));
  }
  fail(key, "invalid type: " + describe(value) + ", expected " + std::string(type));
}

std::uint64_t Args::u64(std::string_view key) const {
  return unsigned_value(key, std::numeric_limits<std::uint64_t>::max(), "u64");
}

std::uint32_t Args::u32(std::string_view key) const {
  // The cast loses nothing, because the maximum has already been enforced.
  return static_cast<std::uint32_t>(
      unsigned_value(key, std::numeric_limits<std::uint32_t>::max(), "u32"));
}

}  // namespace quorvel
