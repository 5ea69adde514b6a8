#include "platform/linux/gtk_x11_shape.h"

#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvix::platform::x11_shape {

namespace {

bool is_x11(GdkWindow* window) { return window != nullptr && GDK_IS_X11_WINDOW(window); }

}  // namespace

void cut_to_nothing(GdkWindow* window) {
  if (!is_x11(window)) return;
  XShapeCombineRectangles(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), ShapeBounding, 0, 0, nullptr, 0,
                          ShapeSet, YXBanded);
}

void cut_to_whole(GdkWindow* window) {
  if (!is_x11(window)) return;
  XShapeCombineMask(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), ShapeBounding, 0, 0, None, ShapeSet);
}

void cut_to_rounded_rectangle(GdkWindow* window, int x, int y, int width, int height, double radius) {
  if (!is_x11(window)) return;
  const int scale = gdk_window_get_scale_factor(window);
  const double r = std::min({std::isfinite(radius) ? std::max(0.0, radius) : 0.0, width / 2.0, height / 2.0});
  std::vector<XRectangle> rows;
  for (int row = 0; row < height; ++row) {
    const double centre = row + 0.5;
    const double from_edge = std::min(centre, height - centre);
    int inset = 0;
    if (from_edge < r) {
      const double dy = r - from_edge;
      inset = static_cast<int>(std::ceil(r - std::sqrt(r * r - dy * dy) - 0.5));
    }
    const int shown = std::max(0, width - 2 * inset);
    if (shown == 0) continue;
    rows.push_back(XRectangle{static_cast<short>((x + inset) * scale), static_cast<short>((y + row) * scale),
                              static_cast<unsigned short>(shown * scale), static_cast<unsigned short>(scale)});
  }
  XShapeCombineRectangles(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), ShapeBounding, 0, 0, rows.data(),
                          static_cast<int>(rows.size()), ShapeSet, YXBanded);
}

}  // namespace orvix::platform::x11_shape
