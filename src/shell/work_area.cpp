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

// How much wider and taller the window's frame is than the window: the decorations a window
// manager draws around it, nothing without one.
GdkRectangle frame_of(GtkWidget* widget) {
  GdkRectangle frame{0, 0, 0, 0};
  if (GdkWindow* shown = gtk_widget_get_window(widget)) gdk_window_get_frame_extents(shown, &frame);
  return frame;
}

struct Decorations {
  int width = 0;
  int height = 0;
};

Decorations decorations_of(GtkWindow* window) {
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
  if (shown == nullptr) return {};
  const GdkRectangle frame = frame_of(GTK_WIDGET(window));
  return {std::max(0, frame.width - gdk_window_get_width(shown)),
          std::max(0, frame.height - gdk_window_get_height(shown))};
}

// The place along one axis where a frame of `length` starting at `at` lies inside the area from
// `start` of `room`; at the area's start when it cannot fit.
int inside(int at, int length, int start, int room) {
  return std::max(start, std::min(at, start + room - length));
}

// A window manager adds its frame after the window has asked for its size: if the frame then
// reaches out of the work area, the window gives up the difference (never going below its
// minimum, which GTK keeps) and moves back in. Runs once, on the first showing.
gboolean pull_frame_inside(GtkWidget* widget, GdkEvent*, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(pull_frame_inside),
                                       nullptr);
  GtkWindow* window = GTK_WINDOW(widget);
  const GdkRectangle area = work_area(monitor_of(window));
  const GdkRectangle frame = frame_of(widget);
  if (area.width <= 0 || area.height <= 0 || frame.width <= 0 || frame.height <= 0) return FALSE;
  const int too_wide = std::max(0, frame.width - area.width);
  const int too_tall = std::max(0, frame.height - area.height);
  if (too_wide > 0 || too_tall > 0) {
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    gtk_window_resize(window, width - too_wide, height - too_tall);
  }
  const int x = inside(frame.x, frame.width - too_wide, area.x, area.width);
  const int y = inside(frame.y, frame.height - too_tall, area.y, area.height);
  if (x != frame.x || y != frame.y) gtk_window_move(window, x, y);
  return FALSE;
}

}  // namespace

void open_within_work_area(GtkWindow* window, int width, int height) {
  const GdkRectangle area = work_area(monitor_of(window));
  if (area.width > 0) width = std::min(width, area.width);
  if (area.height > 0) height = std::min(height, area.height);
  gtk_window_set_default_size(window, width, height);
  g_signal_connect(window, "map-event", G_CALLBACK(pull_frame_inside), nullptr);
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
