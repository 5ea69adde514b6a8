#include "platform/linux/gtk_window_list.h"

#include <gtk/gtk.h>

#include <utility>

namespace orvix::platform {

namespace {

GdkMonitor* primary_of(GdkDisplay* display) {
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

// The bottom edge of the primary screen, where y = 0 is in the window list's coordinates.
std::optional<double> primary_bottom(GdkDisplay* display) {
  GdkMonitor* primary = primary_of(display);
  if (primary == nullptr) return std::nullopt;
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(primary, &geometry);
  return static_cast<double>(geometry.y) + geometry.height;
}

}  // namespace

GtkWindowList::GtkWindowList(std::shared_ptr<Shell> shell) : shell_(std::move(shell)) {}

std::optional<std::vector<ListedWindow>> GtkWindowList::on_screen_windows() { return std::nullopt; }

std::optional<std::vector<DesktopRect>> GtkWindowList::screen_frames() {
  if (!shell_ || !shell_->is_main_thread()) return std::nullopt;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  const auto bottom = primary_bottom(display);
  if (!bottom) return std::nullopt;
  GdkMonitor* primary = primary_of(display);
  std::vector<DesktopRect> frames;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle g{};
    gdk_monitor_get_geometry(monitor, &g);
    DesktopRect frame{static_cast<double>(g.x), *bottom - (static_cast<double>(g.y) + g.height),
                      static_cast<double>(g.width), static_cast<double>(g.height)};
    if (monitor == primary) {
      frames.insert(frames.begin(), frame);
    } else {
      frames.push_back(frame);
    }
  }
  return frames;
}

std::optional<DesktopPoint> GtkWindowList::mouse_location() {
  if (!shell_ || !shell_->is_main_thread()) return std::nullopt;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  const auto bottom = primary_bottom(display);
  if (pointer == nullptr || !bottom) return std::nullopt;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return DesktopPoint{static_cast<double>(x), *bottom - y};
}

}  // namespace orvix::platform
