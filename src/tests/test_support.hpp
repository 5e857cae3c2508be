// Test doubles for the command surface: a runtime that runs work at once, a save dialog that
// answers with a prepared choice, and a notice that records what the user would read.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/command.hpp"
#include "commands/dispatcher.hpp"
#include "commands/notice.hpp"
#include "commands/save_dialog.hpp"

namespace quorvel::testing {

class InlineRuntime : public Runtime {
 public:
  void run_blocking(std::function<Reply()> work, Respond done) override {
    try {
      done(work());
    } catch (const CommandError& e) {
      done(Reply::error(e.text()));
    }
  }
};

class FakeDialog : public SaveDialog {
 public:
  std::optional<std::string> choice;
  std::string asked;
  void ask(const std::string& name, std::function<void(std::optional<std::string>)> done) override {
    asked = name;
    done(choice);
  }
};

// Records each message; closes it at once unless `hold` is set, in which case `close()` does.
class FakeNotice : public Notice {
 public:
  std::vector<std::string> told;
  bool hold = false;
  std::function<void()> pending;
  void tell(const std::string& title, const std::string& text,
            std::function<void()> done) override {
    told.push_back(title + ": " + text);
    if (hold) {
      pending = std::move(done);
    } else {
      done();
    }
  }
  void close() { std::exchange(pending, nullptr)(); }
};

// Sets an environment variable, or clears it when `value` is null.
inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");  // the empty text clears it
#else
  value ? ::setenv(name, value, 1) : ::unsetenv(name);
#endif
}

// Dispatches one call and returns its reply; the handlers used here answer synchronously.
inline Reply call(const Dispatcher& dispatcher, Call c) {
  std::optional<Reply> reply;
  dispatcher.dispatch(c, [&](Reply r) { reply = std::move(r); });
  if (!reply) return Reply::error("<no reply>");
  return *reply;
}

}  // namespace quorvel::testing
