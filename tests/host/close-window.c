/* Closes a top-level X window by its title the way a user's click on its close button does: it
 * sends the window WM_DELETE_WINDOW. Used by the host tests to close the "Save as" dialog.
 *
 *   close-window TITLE [TIMEOUT_MS]   exit 0 when a window was closed, 1 when none appeared
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static Window find(Display* d, Window w, const char* title) {
  char* name = NULL;
  if (XFetchName(d, w, &name) && name != NULL) {
    int same = strcmp(name, title) == 0;
    XFree(name);
    if (same) return w;
  }
  Window root, parent, *children = NULL;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) found = find(d, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  long timeout_ms = argc > 2 ? atol(argv[2]) : 10000;
  Display* d = XOpenDisplay(NULL);
  if (d == NULL) return 2;
  for (long waited = 0; waited <= timeout_ms; waited += 50) {
    Window w = find(d, DefaultRootWindow(d), argv[1]);
    if (w) {
      XEvent e;
      memset(&e, 0, sizeof e);
      e.xclient.type = ClientMessage;
      e.xclient.window = w;
      e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, w, False, NoEventMask, &e);
      XFlush(d);
      XCloseDisplay(d);
      return 0;
    }
    struct timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
  XCloseDisplay(d);
  return 1;
}
