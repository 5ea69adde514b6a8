// The HUD host and the main window, as the core drives them. The HUD entry points pick the host
// and post their work to the main thread without waiting for it, so a caller holding the
// controller mutex never waits on the main thread.
//
// The HUD's two hosts: the native panel (native_hud_web_panel.h), the default, and the web-view
// window `hud` (webview_hud.h).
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

// Posts the closure to the main thread and returns at once; a failure to post is ignored.
void run_on_main_thread(const platform::Platform& app, platform::Shell::Task closure);

// For the web-view host, posts the creation of window `hud` (when missing); for the native panel
// nothing. Always succeeds.
std::expected<void, std::string> ensure_hud_window(const platform::Platform& app);
// Posts: the presence with the HUD visible, then the HUD shown at the size (the web-view window
// created first when missing).
void show_hud_window(const platform::Platform& app, core::settings::HudSize size);
// Posts: the HUD hidden, then the presence with the HUD hidden.
void hide_hud_window(const platform::Platform& app);
// Posts resizing and placing the HUD without revealing it.
std::expected<void, std::string> sync_hud_window(const platform::Platform& app, core::settings::HudSize size);

// "open_main_window: missing webview window 'main'" on standard error when there is no main
// window; otherwise the presence with the main window visible, the runtime marker, restore, show
// and focus, with `activate` the application brought in front of others, and the route (when not
// empty) set as the page's hash. Window calls from another thread are queued to the main thread.
void open_main_window_inner(const platform::Platform& app, const std::string& route, bool activate);
// "window.location.hash = <route as a JSON string>;"
std::string route_script(const std::string& route);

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
