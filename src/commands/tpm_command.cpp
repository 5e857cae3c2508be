/*
 * Checks the index, the operation and the body on the calling thread, then queues one counter
 * operation and turns its answer into JSON. A bad request throws CommandError before anything is
 * queued, and the dispatcher makes it the error text. What the TPM reports comes back as a state
 * inside a normal reply instead.
 */
#include "commands/tpm_command.hpp"

#include <string.h>

#include <memory>
#include <optional>
#include <variant>

#include "tpm/nv_counter.hpp"

namespace quorvel {
namespace {

constexpr const char* kPrefix = "could not use the TPM counter: ";

// A missing header reads as empty text, which the index and op checks then refuse.
std::string header(const Call& call, std::string_view name) {
  auto it = call.headers.find(name);
  return it == call.headers.end() ? std::string() : it->second;
}

std::optional<std::uint32_t> index_of(const std::string& text) {
  // Exactly eight digits fill 32 bits, so the shifts below cannot push a digit out. For "0100002a"
  // the last step turns 0x0100002 into 0x0100002a.
  if (text.size() != 8) return std::nullopt;
  std::uint32_t index = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    index = index << 4 | static_cast<std::uint32_t>(digit);
  }
  if (!tpm::is_counter_index(index)) return std::nullopt;
  return index;
}

// The call's own copy of the auth value, wiped when the last holder lets it go.
struct Secret {
  tpm::AuthValue auth{};
  // Unlike a plain memset just before the object dies, explicit_bzero is not optimised away.
  ~Secret() { explicit_bzero(auth.data(), auth.size()); }
};

Json answer_json(const tpm::CounterAnswer& answer) {
  Json json = {{"state", tpm::counter_state_name(answer.state)}};
  if (answer.state == tpm::CounterState::kOk) {
    // As decimal text the count keeps its digits; a JavaScript number is exact only up to 2^53.
    json["value"] = std::to_string(answer.value);
  } else if (answer.state != tpm::CounterState::kUndefined) {
    json["reason"] = answer.reason;
  }
  return json;
}

}  // namespace

// Declared with JSON arguments so that a body of the wrong kind is refused with this command's
// own sentence.
Command tpm_counter_command(Runtime& runtime) {
  return {"tpm_counter", BodyKind::kJson, [&runtime](const Call& call, Respond respond) {
            const std::optional<std::uint32_t> index = index_of(header(call, "x-tpm-index"));
            if (!index) throw CommandError(std::string(kPrefix) + "bad index");
            const std::string op = header(call, "x-tpm-op");
            if (op != "read" && op != "increment") {
              throw CommandError(std::string(kPrefix) + "bad op");
            }
            const Bytes* body = std::get_if<Bytes>(&call.body);
            // A JSON body gives a null pointer here. The length must be checked before the copy
            // below, which writes into a fixed-size value.
            if (body == nullptr || body->size() != tpm::kAuthSize) {
              throw CommandError(std::string(kPrefix) + "bad authorisation");
            }
            auto secret = std::make_shared<Secret>();
            std::copy(body->begin(), body->end(), secret->auth.begin());
            const tpm::CounterOp counter_op =
                op == "read" ? tpm::CounterOp::kRead : tpm::CounterOp::kIncrement;
            runtime.run_blocking(
                [secret, counter_op, index = *index]() -> Reply {
                  return Reply::json(answer_json(tpm::use_counter(
                      tpm::tcti_from_environment(), counter_op, index, secret->auth)));
                },
                std::move(respond));
          }};
}

}  // namespace quorvel
