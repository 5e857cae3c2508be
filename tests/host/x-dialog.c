/* Plays the user's part in a native dialog of the real program under Xvfb, with no window
 * manager: finds a top-level X window by its title and either closes it the way the close button
 * of its frame does (WM_DELETE_WINDOW) or types into it through the XTest extension.
 *
 *   x-dialog wait TITLE [TIMEOUT_MS]         wait until the window shows, and leave it
 *   x-dialog close TITLE [TIMEOUT_MS]        close the window
 *   x-dialog type TITLE TEXT [TIMEOUT_MS]    focus it, select all, type TEXT, press Return
 *   x-dialog confirm TITLE [TIMEOUT_MS]      find the dialog that the window TITLE opened over
 *                                           itself (its WM_TRANSIENT_FOR), focus it and press
 *                                           Return, which takes its default button
 *   x-dialog click X Y                       move the pointer to X, Y on the screen and click
 *                                           the first button there
 *   x-dialog press TITLE MOD KEY [TIMEOUT_MS]
 *                                           focus the window and press KEY (an X key name:
 *                                           q, Escape) with MOD held: ctrl, alt or none
 *
 * TEXT may hold lower-case letters, digits and / . - _ only. Exit 0 when done, 1 when no window
 * with that title appeared in time.
 */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static void pause_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000 * 1000};
  nanosleep(&t, NULL);
}

static Window find(Display* d, Window w, const char* title) {
  char* name = NULL;
  if (XFetchName(d, w, &name) && name != NULL) {
    int same = strcmp(name, title) == 0;
    XFree(name);
    if (same) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
    }
  }
  Window root, parent, *children = NULL;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned int i = n; i > 0 && !found; --i) found = find(d, children[i - 1], title);
    if (children) XFree(children);
  }
  return found;
}

/* A viewable window whose WM_TRANSIENT_FOR is `owner`. */
static Window find_transient(Display* d, Window w, Window owner) {
  Window for_window = 0;
  XWindowAttributes a;
  if (XGetTransientForHint(d, w, &for_window) && for_window == owner &&
      XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) {
    return w;
  }
  Window root, parent, *children = NULL;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned int i = n; i > 0 && !found; --i)
      found = find_transient(d, children[i - 1], owner);
    if (children) XFree(children);
  }
  return found;
}

static void key_with(Display* d, KeySym sym, KeySym modifier) {
  KeyCode held = modifier ? XKeysymToKeycode(d, modifier) : 0;
  KeyCode code = XKeysymToKeycode(d, sym);
  if (held) XTestFakeKeyEvent(d, held, True, CurrentTime);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  if (held) XTestFakeKeyEvent(d, held, False, CurrentTime);
  XFlush(d);
  pause_ms(20);
}

static void key(Display* d, KeySym sym, int with_control) {
  key_with(d, sym, with_control ? XK_Control_L : 0);
}

static KeySym sym_of(char c) {
  switch (c) {
    case '/':
      return XK_slash;
    case '.':
      return XK_period;
    case '-':
      return XK_minus;
    case '_':
      return XK_underscore;
    default: {
      char s[2] = {c, 0};
      return XStringToKeysym(s);
    }
  }
}

static int click(int x, int y) {
  Display* d = XOpenDisplay(NULL);
  if (d == NULL) return 2;
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XFlush(d);
  pause_ms(50);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XFlush(d);
  pause_ms(50);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XFlush(d);
  XCloseDisplay(d);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "click") == 0) return click(atoi(argv[2]), atoi(argv[3]));
  if (argc < 3) return 2;
  const char* action = argv[1];
  const char* title = argv[2];
  const char* text = strcmp(action, "type") == 0 && argc > 3 ? argv[3] : NULL;
  const int press = strcmp(action, "press") == 0;
  if (press && argc < 5) return 2;
  int timeout_arg = press ? 5 : text ? 4 : 3;
  long timeout_ms = argc > timeout_arg ? atol(argv[timeout_arg]) : 10000;
  Display* d = XOpenDisplay(NULL);
  if (d == NULL) return 2;
  const int confirm = strcmp(action, "confirm") == 0;
  Window w = 0;
  for (long waited = 0; !w && waited <= timeout_ms; waited += 50) {
    w = find(d, DefaultRootWindow(d), title);
    if (w && confirm) w = find_transient(d, DefaultRootWindow(d), w);
    if (!w) pause_ms(50);
  }
  if (!w) {
    XCloseDisplay(d);
    return 1;
  }
  if (strcmp(action, "wait") == 0) {
    /* found: nothing to do */
  } else if (strcmp(action, "close") == 0) {
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
  } else {
    pause_ms(300); /* let the dialog finish drawing and place its focus */
    XRaiseWindow(d, w);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XFlush(d);
    pause_ms(100);
    if (press) {
      const KeySym modifier = strcmp(argv[3], "ctrl") == 0  ? XK_Control_L
                              : strcmp(argv[3], "alt") == 0 ? XK_Alt_L
                                                            : 0;
      key_with(d, XStringToKeysym(argv[4]), modifier);
      XCloseDisplay(d);
      return 0;
    }
    if (text) {
      /* Only the "_" needs Shift on a US layout; the allowed characters avoid every other one. */
      key(d, XK_a, 1);
      for (const char* c = text; *c; ++c) {
        if (*c == '_') {
          KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
          XTestFakeKeyEvent(d, shift, True, CurrentTime);
          key(d, XK_minus, 0);
          XTestFakeKeyEvent(d, shift, False, CurrentTime);
        } else {
          key(d, sym_of(*c), 0);
        }
      }
    }
    key(d, XK_Return, 0);
  }
  XFlush(d);
  XCloseDisplay(d);
  return 0;
}
