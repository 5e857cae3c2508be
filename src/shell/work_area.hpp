// Windows that fit the screen. A window opens no larger than the work area of its monitor (the
// monitor minus panels and docks; the whole monitor when no window manager announces one), also
// when no window manager is there to move or shrink it.
#pragma once

#include <gtk/gtk.h>

namespace quorvel::shell {

// Gives the program's window a default size of `width` by `height`, made smaller where the work
// area of the monitor it will open on is smaller. The window's minimum size stays what its
// content asks for, even on a smaller screen. A window manager adds its frame around the window
// and keeps the whole inside the work area itself (as openbox does); with none, the window is
// all there is.
void open_within_work_area(GtkWindow* window, int width, int height);

// Gives `content`, the window's one child, the minimum size `width` by `height`, made smaller
// where the work area of the window's monitor, less the frame a window manager draws around the
// window (its title bar), is smaller: so that even maximised the whole window shows, title bar
// included. Checked again whenever the window manager moves or frames the window.
void keep_minimum_within_work_area(GtkWindow* window, GtkWidget* content, int width, int height);

// Keeps a dialog inside the work area of its parent's monitor: a size limit that every size the
// dialog asks for (its own default, or one remembered from last time) must respect, less the room
// the parent's frame shows that decorations take, and a place centred on the parent.
void keep_dialog_inside(GtkWindow* dialog, GtkWindow* parent);

}  // namespace quorvel::shell
