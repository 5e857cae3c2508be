/*
 * Shows a modal warning without waiting for the answer: tell returns once the dialog is shown, and
 * `done` travels in a heap-allocated Pending until on_response runs and frees it.
 */
#include "shell/gtk_notice.hpp"

namespace quorvel::shell {
namespace {

struct Pending {
  std::function<void()> done;
};

// Any answer, the button or closing the window, means the message was seen.
void on_response(GtkDialog* dialog, gint, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // Destroyed first, so the message is gone before `done` starts whatever was waiting for it.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  pending->done();
  delete pending;
}

}  // namespace

void GtkNotice::tell(const std::string& title, const std::string& text,
                     std::function<void()> done) {
  GtkWidget* dialog = gtk_message_dialog_new(
      parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(done)});
  gtk_widget_show(dialog);
}

}  // namespace quorvel::shell
