// The native "Save as" dialog, as the save_file command sees it. The host shows a real dialog;
// tests answer on its behalf.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quorvel {

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Asks where to save a file, with the suggested name filled in. `done` runs on the window's
  // thread with the chosen path, or nothing when the user closed the dialog.
  virtual void ask(const std::string& suggested_name,
                   std::function<void(std::optional<std::string>)> done) = 0;
};

}  // namespace quorvel
