// libFuzzer target for the command channel's decoding: any request the page could send, to any of
// the host's commands (and a name outside them), as raw octets or as JSON text, with or without
// the save_file, vault_witness and tpm_counter headers, goes through the channel's body reading and
// the dispatcher with the real command table. Every call must be answered exactly once, and nothing
// may touch the disk: the data and state folders lie under /dev/null, the tree build and the file
// writes and the TPM calls are not run, and the dialogs answer at once.
//
// The channel's reader of JSON bodies is also checked against nlohmann's plain parse.
//
// Input layout: [command] [body kind] then, for save_file, the name and mode header values, and for
// vault_witness the id, op and expectation header values, and for tpm_counter the op and index
// header values, each ended by a line break; the rest is the body.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/channel_body.hpp"
#include "commands/commands.hpp"
#include "commands/save_file.hpp"

using namespace quorvel;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Work that would block (a tree build, a file write) is answered without running.
class NoWork : public Runtime {
 public:
  void run_blocking(std::function<Reply()>, Respond done) override {
    done(Reply::error("not run"));
  }
};

class ClosedDialog : public SaveDialog {
 public:
  void ask(const std::string&, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
};

class ReadNotice : public Notice {
 public:
  void tell(const std::string&, const std::string&, std::function<void()> done) override { done(); }
};

const char* const kNames[] = {"app_flags",   "build_tree", "tree_progress", "vault_load",
                              "vault_save",  "vault_wipe", "save_file",     "vault_witness",
                              "tpm_counter", "shell_open"};

const Dispatcher& dispatcher() {
  static NoWork runtime;
  static ClosedDialog dialog;
  static ReadNotice notice;
  static const Dispatcher d = [] {
    ::setenv("QUORVEL_DATA_DIR", "/dev/null/quorvel-fuzz", 1);
    ::setenv("XDG_STATE_HOME", "/dev/null/quorvel-fuzz-state", 1);
    auto commands = host_commands(runtime, dialog, notice);
    for (auto& c : commands) {
      if (c.name == "save_file") {
        c = save_file_command(runtime, dialog, [] { return std::filesystem::path("/dev/null"); });
      }
    }
    return Dispatcher(std::move(commands), allowed_commands());
  }();
  return d;
}

// Takes the text up to the next line break from `rest`.
std::string_view take_line(std::string_view& rest) {
  auto end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Call call;
  call.name = kNames[data[0] % std::size(kNames)];
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  if (call.name == "save_file") {
    call.headers["x-file-name"] = std::string(take_line(rest));
    call.headers["x-save-mode"] = std::string(take_line(rest));
  }
  if (call.name == "vault_witness") {
    for (const char* name : {"x-witness-id", "x-witness-op", "x-witness-expect"}) {
      call.headers[name] = std::string(take_line(rest));
    }
  }
  if (call.name == "tpm_counter") {
    for (const char* name : {"x-tpm-op", "x-tpm-index"}) {
      call.headers[name] = std::string(take_line(rest));
    }
  }
  static const std::optional<std::string_view> kTypes[] = {"application/octet-stream",
                                                           "application/json", std::nullopt};
  call.body = channel_body(kTypes[data[1] % 3], Bytes(rest.begin(), rest.end()));
  if (const Json* read = std::get_if<Json>(&call.body)) {
    // The channel's careful reader and the plain one see the same value in any text, except that
    // the plain one takes a zero octet for the end of the text, and the channel refuses it.
    if (rest.find('\0') != std::string_view::npos) {
      check(read->is_discarded());
    } else {
      const Json plain = Json::parse(rest.begin(), rest.end(), nullptr, false);
      check(plain.is_discarded() ? read->is_discarded() : *read == plain);
    }
  }

  int answers = 0;
  dispatcher().dispatch(call, [&](Reply reply) {
    ++answers;
    if (reply.kind() == Reply::Kind::kError) check(!reply.error_text().empty());
  });
  check(answers == 1);
  wipe_body(call.body);
  return 0;
}
