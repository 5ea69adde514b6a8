// Where the web-view HUD goes: the monitor under the anchor (the frontmost application's window,
// else the pointer), bottom centre of its work area, in device pixels.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/settings.h"
#include "platform/geometry.h"
#include "platform/platform.h"

namespace orvix::app::windows {

// Points: 164×53 above a 28-point margin, 186×60 above 32, 219×71 above 36.
struct HudMetrics {
  double width = 0;
  double height = 0;
  double bottom_margin = 0;
  bool operator==(const HudMetrics&) const = default;
};
HudMetrics hud_metrics(core::settings::HudSize size);

// The last pointer position the key hook stored, read with its counter: up to four tries, a zero
// counter ends them; a pair is taken when the counter did not change and both are finite.
std::optional<platform::DesktopPoint> last_mouse_position_for_hud();

// The anchor in the monitors' space (y downward from the top of the primary monitor, points):
// the preferred anchor, whose y counts upward from the primary's bottom, turned over against the
// primary's height; else the key hook's pointer position, which counts downward already.
std::optional<platform::DesktopPoint> hud_anchor(const platform::Platform& app,
                                                 const std::optional<platform::Monitor>& primary);

// The first monitor (in list order) whose rectangle in points, position and size over its scale
// factor, holds the point; monitors without a positive finite scale are skipped. Then the same
// on the device-pixel rectangles. None when neither holds it.
std::optional<size_t> monitor_for_point(const std::vector<platform::Monitor>& monitors, platform::DesktopPoint point);

// The HUD's physical position on the monitor: horizontally centred in the work area, its bottom
// edge the margin above the work area's bottom; the scale counts as at least 1. A work area
// narrower or lower than the HUD puts it at the work area's left or top edge.
platform::PhysicalPosition hud_position_on_monitor(const platform::Monitor& monitor, core::settings::HudSize size);

}  // namespace orvix::app::windows
