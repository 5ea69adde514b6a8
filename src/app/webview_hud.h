// The HUD as the shell's web-view window `hud`: made on demand from its window definition, a
// transparent, non-resizable overlay above other windows on the active workspace, sized from the
// HUD size table and placed at the bottom centre of the work area of the monitor under the
// anchor. Every operation runs on the main thread (the HUD entry points post them there).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "core/settings.h"
#include "platform/platform.h"

namespace orvix::app::windows {

// Marks the page as the HUD and clears its background; run at the start of every document.
inline constexpr const char* kHudDocumentStartScript =
    "document.documentElement.dataset.window = 'hud';"
    "document.documentElement.style.background = 'transparent';"
    "document.body && (document.body.style.background = 'transparent');";

// The page tells the window which show it has drawn: {"kind": "painted", "show": N} posted to this
// handler, N the show's number, which the window gives the page at each show in the document's
// `data-hud-window-show` and the window event kHudWindowShowEvent (its detail).
inline constexpr const char* kHudWindowMessageHandler = "orvixHudWindow";
inline constexpr const char* kHudWindowShowEvent = "orvix-hud-window-show";
std::string hud_window_show_script(uint64_t show);

// Success when the window exists or was made; without a definition `hud` one standard-error line
// and success; a build error of the window is returned.
std::expected<void, std::string> ensure_webview_hud_window(const platform::Platform& app);
// The overlay set-up, each step's error ignored: clear background (the page's too), no shadow,
// not resizable, always on top, on every workspace, the overlay level; then in front if asked.
void refresh_webview_hud_shell(platform::Window& hud, bool order_to_front);
// A hidden HUD is placed anew; a visible one is resized where it is and brought to the front.
void show_webview_hud_window(const platform::Platform& app, core::settings::HudSize size);
// Resizes and places the HUD; a hidden one stays hidden.
void sync_webview_hud_window(const platform::Platform& app, core::settings::HudSize size);
void hide_webview_hud_window(const platform::Platform& app);
// Moves the HUD to the bottom centre of the work area of the anchor's monitor (else the primary
// one); with no monitor at all the HUD stays where it is.
void move_hud_to_cursor_monitor(const platform::Platform& app, platform::Window& hud, core::settings::HudSize size);

}  // namespace orvix::app::windows
