#include "app/native_hud_panel_layout.h"

#include <algorithm>
#include <cmath>

#include "app/hud_placement.h"
#include "core/frontmost_app.h"

namespace orvix::app::native_hud_panel_layout {

namespace {

// std::clamp with an empty range keeps the value at the low end: the frame's origin.
double hold(double value, double low, double high) { return std::max(low, std::min(value, high)); }

bool holds(const platform::DesktopRect& frame, platform::DesktopPoint point) {
  return frame.x <= point.x && point.x < frame.x + frame.width && frame.y <= point.y &&
         point.y < frame.y + frame.height;
}

platform::DesktopRect flip(const platform::DesktopRect& rect, double primary_bottom) {
  return {rect.x, primary_bottom - (rect.y + rect.height), rect.width, rect.height};
}

}  // namespace

platform::DesktopPoint origin_in_visible_frame(const platform::DesktopRect& frame, core::settings::HudSize size) {
  return origin_in_visible_frame(frame, windows::hud_metrics(size));
}

platform::DesktopPoint origin_in_visible_frame(const platform::DesktopRect& frame, const windows::HudMetrics& m) {
  const double x = hold(std::round(frame.x + (frame.width - m.width) * 0.5), frame.x, frame.x + frame.width - m.width);
  const double y = hold(std::round(frame.y + m.bottom_margin), frame.y, frame.y + frame.height - m.height);
  return {x, y};
}

std::vector<platform::HudScreen> screens_upward(const std::vector<platform::HudScreen>& screens) {
  if (screens.empty()) return {};
  const double bottom = screens.front().frame.y + screens.front().frame.height;
  std::vector<platform::HudScreen> up;
  up.reserve(screens.size());
  for (const auto& screen : screens) up.push_back({flip(screen.frame, bottom), flip(screen.visible_frame, bottom)});
  return up;
}

std::optional<platform::DesktopPoint> origin_for_anchor(const std::vector<platform::HudScreen>& screens_up,
                                                        platform::DesktopPoint anchor, const windows::HudMetrics& m) {
  if (screens_up.empty()) return std::nullopt;
  for (const auto& screen : screens_up) {
    if (holds(screen.frame, anchor)) return origin_in_visible_frame(screen.visible_frame, m);
  }
  return origin_in_visible_frame(screens_up.front().visible_frame, m);
}

std::optional<platform::DesktopPoint> desired_origin(const std::vector<platform::HudScreen>& screens,
                                                     std::optional<platform::DesktopPoint> anchor,
                                                     core::settings::HudSize size) {
  return desired_origin(screens, anchor, windows::hud_metrics(size));
}

std::optional<platform::DesktopPoint> desired_origin(const std::vector<platform::HudScreen>& screens,
                                                     std::optional<platform::DesktopPoint> anchor,
                                                     const windows::HudMetrics& m) {
  if (screens.empty() || !anchor) return std::nullopt;
  const auto origin = origin_for_anchor(screens_upward(screens), *anchor, m);
  if (!origin) return std::nullopt;
  const double bottom = screens.front().frame.y + screens.front().frame.height;
  return platform::DesktopPoint{origin->x, bottom - (origin->y + m.height)};
}

windows::HudMetrics grown_metrics(core::settings::HudSize size, double width) {
  windows::HudMetrics m = windows::hud_metrics(size);
  if (!std::isfinite(width) || width <= m.width) return m;
  const double grown = std::round(std::min(width, kMaxGrownWidth));
  m.height = std::round(grown * m.height / m.width);
  m.width = grown;
  return m;
}

windows::HudMetrics panel_metrics() {
  windows::HudMetrics panel{kMaxGrownWidth, 0, 0};
  for (auto size : {core::settings::HudSize::Small, core::settings::HudSize::Medium, core::settings::HudSize::Large}) {
    panel.height = std::max(panel.height, grown_metrics(size, kMaxGrownWidth).height);
  }
  return panel;
}

platform::DesktopRect pill_in_panel(const windows::HudMetrics& pill) {
  const windows::HudMetrics panel = panel_metrics();
  return {std::floor((panel.width - pill.width) / 2), panel.height - pill.height, pill.width, pill.height};
}

double corner_radius(core::settings::HudSize size) {
  switch (size) {
    case core::settings::HudSize::Small: return 14;
    case core::settings::HudSize::Medium: return 16;
    case core::settings::HudSize::Large: return 19;
  }
  return 16;
}

std::optional<platform::DesktopPoint> desired_native_panel_origin(const platform::Platform& app,
                                                                  const std::vector<platform::HudScreen>& screens,
                                                                  core::settings::HudSize size) {
  if (screens.empty()) return std::nullopt;
  return desired_origin(screens, core::preferred_hud_anchor_position(app), size);
}

}  // namespace orvix::app::native_hud_panel_layout
