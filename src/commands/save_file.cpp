#include "commands/save_file.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "commands/data_dir.hpp"
#include "files/file_error.hpp"
#include "files/hand_out.hpp"
#include "files/names.hpp"
#include "files/vault_store.hpp"
#include "files/witness_store.hpp"

namespace quorvel {
namespace {

constexpr const char* kProgramFolder = "Quorvel";
constexpr const char* kInsideDataFolder =
    "could not save: that folder holds the vault and nothing else may be saved there; choose "
    "another folder";

// The dialog's choice as a path. The text is UTF-8 (on Linux the name's own octets, taken as they
// are), which a plain std::string would not say on Windows.
std::filesystem::path path_of(const std::string& chosen) {
  return std::u8string(chosen.begin(), chosen.end());
}

// The dialog lets the user pick any file, the vault files included; replacing one would destroy
// the vault or its backup.
bool inside_data_folder(const std::string& chosen) {
  try {
    return files::is_within_folder(path_of(chosen), data_directory());
  } catch (const CommandError&) {
    return false;  // no data folder can be found, so no vault either
  }
}

// The files a hand-out must never replace, wherever the chosen name is: a link or a second name
// of one can sit in any folder. A folder that cannot be found holds none.
std::vector<std::filesystem::path> program_files() {
  std::vector<std::filesystem::path> files;
  try {
    files = files::vault_files(data_directory());
  } catch (const CommandError&) {
  }
  try {
    for (auto& witness : files::witness_files(witness_directory())) files.push_back(witness);
  } catch (const CommandError&) {
  }
  return files;
}

std::optional<std::string_view> header(const Call& call, std::string_view name) {
  auto it = call.headers.find(name);
  if (it == call.headers.end()) return std::nullopt;
  return std::string_view(it->second);
}

Reply file_reply(const std::function<std::string()>& write) {
  try {
    return Reply::json(write());
  } catch (const files::FileError& e) {
    return Reply::error(e.what());
  }
}

}  // namespace

// In order: the body (checked by the dispatcher), the name and the mode from their headers, the
// documents folder (needed in both modes: "unknown path" before any dialog), then the save. The
// file is written on a worker thread so the window keeps drawing; the dialog runs on the window's
// thread, as GTK requires.
Command save_file_command(Runtime& runtime, SaveDialog& dialog,
                          std::function<std::filesystem::path()> documents) {
  return {"save_file", BodyKind::kRaw,
          [&runtime, &dialog, documents](const Call& call, Respond respond) {
            const std::string name = files::file_name_from_header(header(call, "x-file-name"));
            const bool documents_mode = files::is_documents_mode(header(call, "x-save-mode"));
            const std::filesystem::path folder = documents() / kProgramFolder;
            auto bytes = std::make_shared<const Bytes>(std::get<Bytes>(call.body));

            if (documents_mode) {
              runtime.run_blocking(
                  [folder, name, bytes] {
                    return file_reply(
                        [&] { return files::save_new_file(folder, name, *bytes).string(); });
                  },
                  respond);
              return;
            }
            dialog.ask(name, [&runtime, bytes, respond](std::optional<std::string> chosen) {
              if (!chosen) {
                respond(Reply::json(""));  // closed: not an error, nothing written
                return;
              }
              if (inside_data_folder(*chosen)) {
                respond(Reply::error(kInsideDataFolder));
                return;
              }
              runtime.run_blocking(
                  [path = *chosen, bytes, protect = program_files()] {
                    return file_reply([&] {
                      files::write_chosen_file(path_of(path), *bytes, protect);
                      return path;
                    });
                  },
                  respond);
            });
          }};
}

}  // namespace quorvel
