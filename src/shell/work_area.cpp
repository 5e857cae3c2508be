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

}  // namespace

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
