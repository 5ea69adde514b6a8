// Where the native HUD panel goes: bottom centre of the visible frame of the screen that holds
// the HUD anchor, the size's margin above its bottom edge. The arithmetic counts y upward from
// the bottom-left corner of the primary screen, as the anchor does; the desktop places windows
// with y downward from the primary screen's top, so the result is turned over at the end.
#pragma once

#include <optional>
#include <vector>

#include "app/hud_placement.h"
#include "core/settings.h"
#include "platform/geometry.h"
#include "platform/hud_panel.h"
#include "platform/platform.h"

namespace orvix::app::native_hud_panel_layout {

// The panel's bottom-left corner in a visible frame (both y upward): x centred, y the margin
// above the bottom, each rounded half away from zero and held inside the frame; a frame smaller
// than the panel keeps it at the frame's origin.
platform::DesktopPoint origin_in_visible_frame(const platform::DesktopRect& frame, core::settings::HudSize size);
platform::DesktopPoint origin_in_visible_frame(const platform::DesktopRect& frame, const windows::HudMetrics& m);

// The screens (y downward, the primary one first) turned over to y upward against the primary
// screen's bottom edge.
std::vector<platform::HudScreen> screens_upward(const std::vector<platform::HudScreen>& screens);

// y upward throughout: the first screen whose frame holds the anchor (half-open on each axis),
// else the main (first) screen; none without screens.
std::optional<platform::DesktopPoint> origin_for_anchor(const std::vector<platform::HudScreen>& screens_up,
                                                        platform::DesktopPoint anchor, const windows::HudMetrics& m);

// The panel's top-left corner as the desktop places it (y downward), from the screens as the
// desktop gives them and the anchor (y upward); none without screens or anchor.
std::optional<platform::DesktopPoint> desired_origin(const std::vector<platform::HudScreen>& screens,
                                                     std::optional<platform::DesktopPoint> anchor,
                                                     core::settings::HudSize size);
// The same for a panel of another size than the HudSize's own (one grown for a long message).
std::optional<platform::DesktopPoint> desired_origin(const std::vector<platform::HudScreen>& screens,
                                                     std::optional<platform::DesktopPoint> anchor,
                                                     const windows::HudMetrics& m);

// The size's pill grown to `width` (held between its own width and kMaxGrownWidth), its height
// in the size's own proportion, its margin unchanged. A long error message asks for this.
inline constexpr double kMaxGrownWidth = 394;
windows::HudMetrics grown_metrics(core::settings::HudSize size, double width);

// The panel is as large as the largest pill of any size, whatever the pill it shows, so that a
// pill that grows (or shrinks) never waits for the panel to change its size and the page to
// draw anew at that size: the page draws its pill at the panel's bottom centre, and only the
// pill shows. 394 × 128 points.
windows::HudMetrics panel_metrics();
// Where a pill sits in the panel: bottom centre, on whole points (the page places it alike).
platform::DesktopRect pill_in_panel(const windows::HudMetrics& pill);

// The pill's corner radius that the HUD page draws at the size: 14, 16 or 19 points.
double corner_radius(core::settings::HudSize size);

// The same with the application's HUD anchor (the frontmost window's centre, else the pointer).
std::optional<platform::DesktopPoint> desired_native_panel_origin(const platform::Platform& app,
                                                                  const std::vector<platform::HudScreen>& screens,
                                                                  core::settings::HudSize size);

}  // namespace orvix::app::native_hud_panel_layout
