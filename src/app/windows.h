// The HUD host and the main window, as the core drives them. Every operation that touches a
// window or the HUD posts its work to the main thread and does not wait for it.
//
// The web-view HUD window is complete here; the native HUD panel is not built yet, so while it is
// the host only its visibility and size are kept (native_hud_panel_state), without anything drawn.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/settings.h"
#include "platform/geometry.h"
#include "platform/platform.h"

namespace orvix::app::windows {

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kHudWindowLabel = "hud";

// True unless ORVIX_NATIVE_HUD_PANEL, trimmed and ASCII-lower-cased, is "0", "no", "off" or
// "false".
bool use_native_hud_panel();

// The HUD's size in points: 164×53, 186×60 or 219×71.
platform::LogicalSize hud_logical_size(core::settings::HudSize size);

// For the web-view host, posts the creation of window `hud` (when missing) without waiting; for
// the native panel nothing. Always succeeds.
std::expected<void, std::string> ensure_hud_window(const platform::Platform& app);
// Posts showing the HUD at the size; a failure to post is ignored.
void show_hud_window(const platform::Platform& app, core::settings::HudSize size);
// Posts hiding the HUD, then the Dock presence with the HUD hidden.
void hide_hud_window(const platform::Platform& app);
// Posts resizing the HUD without revealing it.
std::expected<void, std::string> sync_hud_window(const platform::Platform& app, core::settings::HudSize size);

// Shows and focuses window `main` (posted), navigating to the route when it is not empty; writes
// one standard-error line and returns when there is no such window.
void open_main_window_inner(const platform::Platform& app, const std::string& route, bool activate);

// Where windows are pages in the user's browser, start-up registers this with the shell (managed
// state): called on the main thread with the window's label and route once the window is shown,
// so that a page can be opened when none shows the window.
struct PagePresenter {
  std::function<void(const std::string& label, const std::string& route)> present;
};

struct NativeHudPanelState {
  bool visible = false;
  std::optional<core::settings::HudSize> size;
};
// The panel's state in this application (its shell's).
NativeHudPanelState native_hud_panel_state(const platform::Platform& app);

}  // namespace orvix::app::windows
