#include "app/hud_placement.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/frontmost_app.h"
#include "core/hotkey/mouse_position.h"

namespace orvix::app::windows {

namespace {

// Rounded half away from zero and held to the signed 32-bit range; NaN gives 0.
int64_t to_pixels(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  return static_cast<int64_t>(std::clamp(rounded, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                         static_cast<double>(std::numeric_limits<int32_t>::max())));
}

bool holds(double left, double top, double width, double height, platform::DesktopPoint point) {
  return left <= point.x && point.x < left + width && top <= point.y && point.y < top + height;
}

}  // namespace

HudMetrics hud_metrics(core::settings::HudSize size) {
  switch (size) {
    case core::settings::HudSize::Small: return {164, 53, 28};
    case core::settings::HudSize::Medium: return {186, 60, 32};
    case core::settings::HudSize::Large: return {219, 71, 36};
  }
  return {186, 60, 32};
}

std::optional<platform::DesktopPoint> last_mouse_position_for_hud() {
  using core::hotkey::LAST_MOUSE_SEQ;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const uint64_t before = LAST_MOUSE_SEQ.load(std::memory_order_acquire);
    if (before == 0) return std::nullopt;
    const double x = std::bit_cast<double>(core::hotkey::LAST_MOUSE_X_BITS.load(std::memory_order_relaxed));
    const double y = std::bit_cast<double>(core::hotkey::LAST_MOUSE_Y_BITS.load(std::memory_order_relaxed));
    std::atomic_thread_fence(std::memory_order_acquire);
    if (LAST_MOUSE_SEQ.load(std::memory_order_relaxed) == before && std::isfinite(x) && std::isfinite(y)) {
      return platform::DesktopPoint{x, y};
    }
  }
  return std::nullopt;
}

std::optional<platform::DesktopPoint> hud_anchor(const platform::Platform& app,
                                                 const std::optional<platform::Monitor>& primary) {
  if (auto anchor = core::preferred_hud_anchor_position(app)) {
    // The anchor counts y upward from the primary screen's bottom edge; the monitors count it
    // downward from its top edge.
    if (primary) {
      const double scale = std::isfinite(primary->scale_factor) && primary->scale_factor > 0 ? primary->scale_factor : 1.0;
      const double top = primary->position.y / scale;
      const double bottom = top + primary->size.height / scale;
      return platform::DesktopPoint{anchor->x, bottom - anchor->y};
    }
    return anchor;
  }
  return last_mouse_position_for_hud();
}

std::optional<size_t> monitor_for_point(const std::vector<platform::Monitor>& monitors, platform::DesktopPoint point) {
  for (size_t i = 0; i < monitors.size(); ++i) {
    const platform::Monitor& m = monitors[i];
    const double s = m.scale_factor;
    if (!std::isfinite(s) || !(s > 0)) continue;
    if (holds(m.position.x / s, m.position.y / s, m.size.width / s, m.size.height / s, point)) return i;
  }
  for (size_t i = 0; i < monitors.size(); ++i) {
    const platform::Monitor& m = monitors[i];
    if (holds(m.position.x, m.position.y, m.size.width, m.size.height, point)) return i;
  }
  return std::nullopt;
}

platform::PhysicalPosition hud_position_on_monitor(const platform::Monitor& monitor, core::settings::HudSize size) {
  const HudMetrics metrics = hud_metrics(size);
  const double s = std::isfinite(monitor.scale_factor) ? std::max(monitor.scale_factor, 1.0) : 1.0;
  const int64_t width = to_pixels(metrics.width * s);
  const int64_t height = to_pixels(metrics.height * s);
  const int64_t margin = to_pixels(metrics.bottom_margin * s);
  const int64_t ax = monitor.work_area.x;
  const int64_t ay = monitor.work_area.y;
  const int64_t aw = monitor.work_area.width;
  const int64_t ah = monitor.work_area.height;
  // Division truncated towards zero, as C++ integer division does.
  int64_t x = ax + (aw - width) / 2;
  int64_t y = ay + ah - (margin + height);
  // An empty range (the HUD larger than the work area) leaves the HUD at the area's edge.
  x = std::max(ax, std::min(x, ax + aw - width));
  y = std::max(ay, std::min(y, ay + ah - height));
  const auto narrow = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
  };
  return platform::PhysicalPosition{narrow(x), narrow(y)};
}

}  // namespace orvix::app::windows
