#include "shell/gtk_open_dialog.hpp"

#include <vector>

#include "shell/gtk_file_dialog.hpp"

namespace quorvel::shell {
namespace {

// The page learns the files chosen, or that nothing was: a request left unanswered would keep
// the page's file input waiting for good.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<WebKitFileChooserRequest*>(data);
  GSList* chosen = response == GTK_RESPONSE_ACCEPT
                       ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog))
                       : nullptr;
  if (chosen != nullptr) {
    std::vector<const char*> paths;
    for (GSList* item = chosen; item != nullptr; item = item->next) {
      paths.push_back(static_cast<const char*>(item->data));
    }
    paths.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, paths.data());
    g_slist_free_full(chosen, g_free);
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  g_object_unref(request);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// WebKit passes on only the MIME types of the input's "accept" list and drops its file name
// endings, so a packed request saved as ".tavu" or ".bin" would not even show under that filter
// alone. The accepted types come first; "All Files" reaches the rest, and the page says what it
// cannot read.
void offer_file_kinds(GtkFileChooser* chooser, const gchar* const* mime_types) {
  if (mime_types == nullptr || mime_types[0] == nullptr) return;
  GtkFileFilter* accepted = gtk_file_filter_new();
  gtk_file_filter_set_name(accepted, "Accepted files");
  for (const gchar* const* type = mime_types; *type != nullptr; ++type) {
    gtk_file_filter_add_mime_type(accepted, *type);
  }
  gtk_file_chooser_add_filter(chooser, accepted);
  GtkFileFilter* all = gtk_file_filter_new();
  gtk_file_filter_set_name(all, "All Files");
  gtk_file_filter_add_pattern(all, "*");
  gtk_file_chooser_add_filter(chooser, all);
}

}  // namespace

gboolean run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer window) {
  GtkWidget* dialog =
      new_file_dialog(GTK_WINDOW(window), "Open file", GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser,
                                       webkit_file_chooser_request_get_select_multiple(request));
  offer_file_kinds(chooser, webkit_file_chooser_request_get_mime_types(request));
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), g_object_ref(request));
  gtk_widget_show(dialog);
  return TRUE;
}

}  // namespace quorvel::shell
