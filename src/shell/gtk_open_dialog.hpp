// The dialog a file input of the page opens ("Open file" on the Sign screen). WebKit's own is
// GtkFileChooserNative, which can open taller than a small screen and in whatever folder the
// program was started from; this one is the program's file dialog (gtk_file_dialog.hpp).
#pragma once

#include <webkit2/webkit2.h>

namespace quorvel::shell {

// The handler of the web view's "run-file-chooser" signal; `window` is the program's GtkWindow.
gboolean run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer window);

}  // namespace quorvel::shell
