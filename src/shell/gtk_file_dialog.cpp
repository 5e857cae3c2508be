#include "shell/gtk_file_dialog.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "commands/command.hpp"
#include "commands/save_file.hpp"
#include "shell/work_area.hpp"

namespace quorvel::shell {
namespace {

// The user's documents folder, the one the documents mode of save_file saves into; the home
// folder while it does not exist (a dialog creates no folder), and GTK's own choice when neither
// is known.
void start_in_documents(GtkFileChooser* chooser) {
  std::filesystem::path start;
  try {
    start = documents_directory();
  } catch (const CommandError&) {
    // no documents folder: the home folder below
  }
  std::error_code error;
  if (start.empty() || !std::filesystem::is_directory(start, error)) start = g_get_home_dir();
  gtk_file_chooser_set_current_folder(chooser, start.c_str());
}

}  // namespace

GtkWidget* new_file_dialog(GtkWindow* parent, const char* title, GtkFileChooserAction action,
                           const char* accept_label) {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title, parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                  accept_label, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  start_in_documents(GTK_FILE_CHOOSER(dialog));
  keep_dialog_inside(GTK_WINDOW(dialog), parent);
  return dialog;
}

}  // namespace quorvel::shell
