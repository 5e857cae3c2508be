// A message the user reads before the host answers the page: a GTK message dialog, modal to the
// program's window, with one button.
#pragma once

#include <gtk/gtk.h>

#include "commands/notice.hpp"

namespace quorvel::shell {

class GtkNotice : public Notice {
 public:
  void set_parent(GtkWindow* parent) { parent_ = parent; }
  void tell(const std::string& title, const std::string& text, std::function<void()> done) override;

 private:
  GtkWindow* parent_ = nullptr;
};

}  // namespace quorvel::shell
