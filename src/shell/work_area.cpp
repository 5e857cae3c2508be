#include "shell/work_area.hpp"

#include <algorithm>

namespace quorvel::shell {
namespace {

// Room left free around a dialog that would otherwise fill the whole work area, so that it still
// reads as a dialog over the window.
constexpr int kDialogMargin = 24;

// GTK centres a window that is not shown yet on the monitor under the pointer; sizing it for the
// same monitor keeps the two in step.
GdkMonitor* monitor_for_new_window(GdkDisplay* display) {
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0;
      int y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y)) return monitor;
    }
  }
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_monitor(display, 0);
}

GdkMonitor* monitor_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window))) {
    return gdk_display_get_monitor_at_window(display, shown);
  }
  return monitor_for_new_window(display);
}

// The monitor's work area; on X11 GDK gives the whole monitor when no window manager publishes
// one. Empty when there is no monitor at all.
GdkRectangle work_area(GdkMonitor* monitor) {
  GdkRectangle area{0, 0, 0, 0};
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// How much wider and taller a shown window's frame is than the window: the decorations a window
// manager draws around it, nothing without one.
struct Decorations {
  int width = 0;
  int height = 0;
};

Decorations decorations_of(GtkWindow* window) {
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
  if (shown == nullptr) return {};
  GdkRectangle frame{0, 0, 0, 0};
  gdk_window_get_frame_extents(shown, &frame);
  return {std::max(0, frame.width - gdk_window_get_width(shown)),
          std::max(0, frame.height - gdk_window_get_height(shown))};
}

struct Minimum {
  GtkWidget* content;
  int width;
  int height;
};

void fit_minimum(GtkWindow* window, const Minimum& minimum) {
  const GdkRectangle area = work_area(monitor_of(window));
  const Decorations frame = decorations_of(window);
  const int room_width = area.width > 0 ? std::max(1, area.width - frame.width) : 0;
  const int room_height = area.height > 0 ? std::max(1, area.height - frame.height) : 0;
  int width = minimum.width;
  int height = minimum.height;
  if (room_width > 0) width = std::min(width, room_width);
  if (room_height > 0) height = std::min(height, room_height);
  int now_width = 0;
  int now_height = 0;
  gtk_widget_get_size_request(minimum.content, &now_width, &now_height);
  if (now_width != width || now_height != height) {
    gtk_widget_set_size_request(minimum.content, width, height);
  }
  // The default size left no room for a frame that was not known yet: a window manager that
  // does not shrink the window (openbox does not) would leave its bottom off the work area.
  if (frame.height == 0 && frame.width == 0) return;
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
  if (shown == nullptr || (gdk_window_get_state(shown) & GDK_WINDOW_STATE_MAXIMIZED) != 0) return;
  int window_width = 0;
  int window_height = 0;
  gtk_window_get_size(window, &window_width, &window_height);
  if ((room_width > 0 && window_width > room_width) ||
      (room_height > 0 && window_height > room_height)) {
    gtk_window_resize(window, room_width > 0 ? std::min(window_width, room_width) : window_width,
                      room_height > 0 ? std::min(window_height, room_height) : window_height);
  }
}

// The frame is known only once the window manager has framed the window, which it tells with a
// configure event (as it does after a move to another monitor).
gboolean on_configure(GtkWidget* window, GdkEvent*, gpointer data) {
  fit_minimum(GTK_WINDOW(window), *static_cast<const Minimum*>(data));
  return FALSE;
}

void forget_minimum(gpointer data, GClosure*) { delete static_cast<Minimum*>(data); }

}  // namespace

void keep_minimum_within_work_area(GtkWindow* window, GtkWidget* content, int width, int height) {
  auto* minimum = new Minimum{content, width, height};
  fit_minimum(window, *minimum);
  g_signal_connect_data(window, "configure-event", G_CALLBACK(on_configure), minimum,
                        forget_minimum, static_cast<GConnectFlags>(0));
}

void open_within_work_area(GtkWindow* window, int width, int height) {
  const GdkRectangle area = work_area(monitor_of(window));
  if (area.width > 0) width = std::min(width, area.width);
  if (area.height > 0) height = std::min(height, area.height);
  gtk_window_set_default_size(window, width, height);
}

void keep_dialog_inside(GtkWindow* dialog, GtkWindow* parent) {
  const GdkRectangle area = work_area(monitor_of(parent != nullptr ? parent : dialog));
  if (area.width <= 0 || area.height <= 0) return;
  // A dialog's frame is the same kind of frame its parent has.
  const Decorations frame = parent != nullptr ? decorations_of(parent) : Decorations{};
  GdkGeometry limit{};
  limit.max_width = std::max(1, area.width - frame.width - 2 * kDialogMargin);
  limit.max_height = std::max(1, area.height - frame.height - 2 * kDialogMargin);
  gtk_window_set_geometry_hints(dialog, nullptr, &limit, GDK_HINT_MAX_SIZE);
  gtk_window_set_position(dialog, GTK_WIN_POS_CENTER_ON_PARENT);
}

}  // namespace quorvel::shell
