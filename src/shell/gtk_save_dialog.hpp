// The native "Save as" dialog: GTK's file chooser in save mode, on the main thread.
#pragma once

#include <gtk/gtk.h>

#include "commands/save_dialog.hpp"

namespace quorvel::shell {

class GtkSaveDialog : public SaveDialog {
 public:
  void set_parent(GtkWindow* parent) { parent_ = parent; }
  void ask(const std::string& suggested_name,
           std::function<void(std::optional<std::string>)> done) override;

 private:
  GtkWindow* parent_ = nullptr;
};

}  // namespace quorvel::shell
