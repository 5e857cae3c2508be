/*
 * Asks where to save a file without blocking the caller: ask() builds and shows the dialog and
 * returns, and on_response later turns the user's answer into a path or nothing. A heap-held
 * Pending carries the callback from one to the other.
 */
#include "shell/gtk_save_dialog.hpp"

#include "shell/gtk_file_dialog.hpp"

namespace quorvel::shell {
namespace {

// Allocated in ask() and deleted in on_response once its callback has run.
struct Pending {
  std::function<void(std::optional<std::string>)> done;
};

// Cancel, Escape and closing the window all mean: nothing chosen.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = chosen;
      g_free(chosen);
    }
  }
  // The path has been copied out by now, so the dialog can go before the callback runs.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  pending->done(std::move(path));
  delete pending;
}

}  // namespace

void GtkSaveDialog::ask(const std::string& suggested_name,
                        std::function<void(std::optional<std::string>)> done) {
  GtkWidget* dialog = new_file_dialog(parent_, "Save as", GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "All Files");
  gtk_file_filter_add_pattern(filter, "*");
  gtk_file_chooser_add_filter(chooser, filter);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(done)});
  gtk_widget_show(dialog);
}

}  // namespace quorvel::shell
