/*
 * Turns vault_load, vault_save and vault_wipe into jobs on one shared VaultDesk. Each job finds
 * the data folder, calls hold_data_folder, and only then touches the vault files. The desk's mark
 * links the jobs: a load sets it, a save hands it to the store with the new blob, and a wipe
 * clears it. A job reports failure by throwing, and the desk turns the exception into that job's
 * answer.
 */
#include "commands/vault_commands.hpp"

#include <deque>
#include <memory>
#include <utility>

#include "commands/args.hpp"
#include "commands/data_dir.hpp"
#include "commands/local_time.hpp"
#include "commands/single_copy.hpp"
#include "files/file_error.hpp"
#include "files/file_system.hpp"
#include "files/vault_store.hpp"

namespace quorvel {
namespace {

constexpr std::string_view kReadPrefix = "could not read the vault: ";
constexpr std::string_view kSavePrefix = "could not save the vault: ";
constexpr std::string_view kWipePrefix = "could not wipe the vault: ";
constexpr const char* kBackupTimeHeader = "x-vault-backup-time";

// The store's errors already carry their command's prefix and the system's reason.
template <typename Op>
auto file_op(Op op) {
  // Hands back whatever op returns, void included. Only FileError is translated; other exceptions
  // travel on to the desk.
  try {
    return op();
  } catch (const files::FileError& e) {
    throw CommandError(e.what());
  }
}

// Runs the vault commands one at a time, in arrival order. A command holds the desk until it has
// answered, which for a load that shows a message is after the user closed it.
class VaultDesk : public std::enable_shared_from_this<VaultDesk> {
 public:
  using Job = std::function<void(Respond answer)>;

  // What the current vault file held when this process last read or wrote it.
  files::VaultMark mark;

  // Starts the job at once when the desk is free; otherwise a later answer starts it. The queue
  // and flags have no lock, so submit and the answers must run on one thread.
  void submit(Respond respond, Job job) {
    waiting_.emplace_back(std::move(respond), std::move(job));
    next();
  }

 private:
  // If job A answers before it returns, the nested next() leaves at once and this loop starts B.
  // If A answers later, the loop ends with busy_ still set, and that answer's own next() starts B.
  void next() {
    if (draining_) return;  // an answer given inside a job: the loop below goes on
    draining_ = true;
    while (!busy_ && !waiting_.empty()) {
      // Both halves are moved out before the pop, which destroys the entry.
      Respond respond = std::move(waiting_.front().first);
      Job job = std::move(waiting_.front().second);
      waiting_.pop_front();
      busy_ = true;
      // The captured self keeps the desk alive until a late answer arrives. busy_ is cleared only
      // after respond, so a command submitted from within respond waits its turn.
      Respond answer = [self = shared_from_this(), respond](Reply reply) {
        respond(std::move(reply));
        self->busy_ = false;
        self->next();
      };
      // A job must either answer once or throw before answering; a second answer would free the
      // desk while another job may hold it.
      try {
        job(answer);
      } catch (const CommandError& e) {
        answer(Reply::error(e.text()));
      } catch (const std::exception& e) {
        answer(Reply::error(e.what()));
      }
    }
    draining_ = false;
  }

  std::deque<std::pair<Respond, Job>> waiting_;
  bool busy_ = false;
  bool draining_ = false;
};

files::LoadFrom load_from(const Call& call) {
  Args args("vault_load", call.body);
  if (!args.has("from")) return files::LoadFrom::kCurrentElseBackup;
  args.choice("from", {"backup"});
  return files::LoadFrom::kBackup;
}

Command vault_load_command(std::shared_ptr<VaultDesk> desk, Notice& notice) {
  return {"vault_load", BodyKind::kJson, [desk, &notice](const Call& call, Respond respond) {
            // Parsed before submit, so a bad argument is thrown to the dispatcher without taking a
            // turn at the desk.
            const files::LoadFrom from = load_from(call);
            desk->submit(respond, [desk, &notice, from](Respond answer) {
              const auto dir = data_directory();
              hold_data_folder(dir, kReadPrefix, false);
              files::LoadedVault loaded = file_op([&] { return files::vault_load(dir, from); });
              // Stored for a backup load too, and before any answer, so the next save is given
              // what this load found.
              desk->mark = loaded.current;
              auto reply = std::make_shared<Reply>(Reply::bytes(std::move(loaded.blob)));
              if (loaded.source != files::VaultSource::kBackup) {
                answer(std::move(*reply));
                return;
              }
              reply->set_header(kBackupTimeHeader, std::to_string(loaded.backup_time_ms));
              // Asked for, the backup comes without a message: the page tells the user itself.
              if (from == files::LoadFrom::kBackup) {
                answer(std::move(*reply));
                return;
              }
              // While the message is open busy_ stays set and later vault commands queue up. The
              // callback moves the reply out, so it must run only once.
              notice.tell(kDamagedVaultTitle, damaged_vault_message(loaded.backup_time_ms),
                          [answer, reply] { answer(std::move(*reply)); });
            });
          }};
}

Command vault_save_command(std::shared_ptr<VaultDesk> desk) {
  return {"vault_save", BodyKind::kRaw, [desk](const Call& call, Respond respond) {
            // The job may wait in the queue after the handler returns, so it holds its own copy of
            // the body instead of a reference to the call. The dispatcher has already made sure
            // that the body is binary.
            auto blob = std::make_shared<const Bytes>(std::get<Bytes>(call.body));
            desk->submit(respond, [desk, blob](Respond answer) {
              const auto dir = data_directory();
              // Checked before the folder is made, so a refused blob leaves no new folder behind.
              if (!files::is_acceptable_vault(*blob)) {
                throw CommandError(std::string(kSavePrefix) + "not a Quorvel vault");
              }
              hold_data_folder(dir, kSavePrefix, true);
              file_op([&] { files::vault_save(dir, *blob, desk->mark); });
              answer(Reply::json(nullptr));
            });
          }};
}

Command vault_wipe_command(std::shared_ptr<VaultDesk> desk) {
  return {"vault_wipe", BodyKind::kJson, [desk](const Call&, Respond respond) {
            desk->submit(respond, [desk](Respond answer) {
              const auto dir = data_directory();
              // Without create, wiping where no data folder exists does not make one.
              hold_data_folder(dir, kWipePrefix, false);
              try {
                files::vault_wipe(dir);
              } catch (const files::FileError& e) {
                // A wipe that stopped after the current file still leaves no vault to replace.
                if (!files::entry_exists(dir / files::kVaultFile, false)) {
                  desk->mark = {};
                }
                throw CommandError(e.what());
              }
              desk->mark = {};
              answer(Reply::json(nullptr));
            });
          }};
}

}  // namespace

std::string damaged_vault_message(std::int64_t backup_time_ms) {
  // Milliseconds become whole seconds, the rest being dropped: 1999 gives 1. A time the system
  // cannot place still yields a full sentence.
  const std::string when = local_time_text(backup_time_ms / 1000).value_or("an unknown time");
  return "The vault file was damaged. Quorvel opened the backup from " + when +
         ". The last key used after that may show as unused; Quorvel will skip it.";
}

std::vector<Command> vault_commands(Notice& notice) {
  // The three commands must share this desk, since separate ones would each have their own queue
  // and mark. The notice is held by reference and must outlive the commands.
  auto desk = std::make_shared<VaultDesk>();
  return {vault_load_command(desk, notice), vault_save_command(desk), vault_wipe_command(desk)};
}

}  // namespace quorvel
