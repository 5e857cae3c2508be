// The command surface between the page and the host.
//
// A call names a command and carries either a JSON object of named arguments or a raw body of
// octets, plus request headers. It is answered exactly once with a JSON value, a raw body or one
// line of error text. Commands are looked up in one table and checked against the compiled-in
// capability list before anything runs (dispatcher.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel {

using Bytes = std::vector<std::uint8_t>;
// Objects keep their members in insertion order: some answers promise an order.
using Json = nlohmann::ordered_json;
// Request header names in lower case.
using Headers = std::map<std::string, std::string, std::less<>>;

// The body of a call: a JSON value (parsed by the channel) or raw octets.
using Body = std::variant<Json, Bytes>;

struct Call {
  std::string name;
  Body body;
  Headers headers;
};

// Exactly one of: a JSON value, raw octets, or an error line; a successful answer may carry
// headers of its own that say what the value alone cannot (names in lower case, "x-" first).
class Reply {
 public:
  enum class Kind { kJson, kBytes, kError };

  static Reply json(Json value) { return Reply(Kind::kJson, std::move(value), {}, {}); }
  static Reply bytes(Bytes octets) { return Reply(Kind::kBytes, nullptr, std::move(octets), {}); }
  static Reply error(std::string text) { return Reply(Kind::kError, nullptr, {}, std::move(text)); }

  Kind kind() const { return kind_; }
  const Json& json_value() const { return json_; }
  const Bytes& octets() const { return bytes_; }
  Bytes& octets() { return bytes_; }
  const std::string& error_text() const { return error_; }
  const Headers& headers() const { return headers_; }
  void set_header(const std::string& name, std::string value) { headers_[name] = std::move(value); }

 private:
  Reply(Kind kind, Json json, Bytes bytes, std::string error)
      : kind_(kind), json_(std::move(json)), bytes_(std::move(bytes)), error_(std::move(error)) {}

  Kind kind_;
  Json json_;
  Bytes bytes_;
  std::string error_;
  Headers headers_;
};

using Respond = std::function<void(Reply)>;

// How work that may block runs: off the window's thread, with its reply handed back to the
// window's thread. The host runs it on GLib worker threads; tests run it on their own threads.
class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual void run_blocking(std::function<Reply()> work, Respond done) = 0;
};

// A failure that becomes the call's error text as it stands.
class CommandError : public std::exception {
 public:
  explicit CommandError(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace quorvel
