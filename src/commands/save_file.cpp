#include "commands/save_file.hpp"

namespace quorvel {

Command save_file_command(Runtime& runtime, SaveDialog& dialog) {
  return {"save_file", BodyKind::kRaw, [&runtime, &dialog](const Call&, Respond) {
            (void)runtime, (void)dialog;
            throw CommandError("could not save: not in this build yet");
          }};
}

}  // namespace quorvel
