// The file dialogs the program shows: "Save as" for a hand-out file and the one that opens a file
// for the page. Both are GTK's file chooser, modal to the program's window, opening in the user's
// documents folder and kept inside the screen.
#pragma once

#include <gtk/gtk.h>

namespace quorvel::shell {

// A file chooser dialog over `parent` (may be null) with a Cancel button and the accepting button
// `accept_label`, which Return takes. Not shown yet; the caller connects "response" (with
// GTK_RESPONSE_ACCEPT when a file was chosen) and shows it.
//
// Why not GtkFileChooserNative: outside a sandbox it is this very dialog, made where the program
// cannot reach it. Its own default size (from the font, or the size it had last time) can be
// taller than a small screen, and with no window manager nothing pulls it back: on a 1,100 by
// 720 screen it opened at 1,096 by 822, its name field and buttons off screen. A size limit on a
// dialog of our own keeps it inside the work area. Inside a portal sandbox the native one would
// hand over to the portal; the program is not shipped in one.
GtkWidget* new_file_dialog(GtkWindow* parent, const char* title, GtkFileChooserAction action,
                           const char* accept_label);

}  // namespace quorvel::shell
