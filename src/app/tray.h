// The tray (menu-bar) icon's menu and its choices.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/navigation_entries.h"
#include "core/controller/tray_state.h"
#include "platform/platform.h"
#include "platform/tray.h"

namespace orvix::app::tray {

inline constexpr const char* kTrayIconId = "orvix-tray";

// "Orvix Dev" for the identifier "com.orvix.app.dev", else "Orvix".
std::string tray_tooltip(std::string_view app_identifier);
// "DEV" for the identifier "com.orvix.app.dev", else none.
std::optional<std::string> tray_title(std::string_view app_identifier);

// Creates the tray icon "orvix-tray": the menu of the snapshot, the tooltip and title of the
// identifier, the idle image drawn as a template (else `fallback_icon`, else no image), and the
// menu handler. Fails when the menu or the icon cannot be built.
std::expected<void, std::string> setup_tray(const platform::Platform& app,
                                            const core::controller::TrayStateSnapshot& snapshot,
                                            std::string_view app_identifier,
                                            std::optional<platform::Image> fallback_icon);

// The menu for the snapshot: toggle, separator, "Complete Setup" (setup not complete), "Settings",
// separator, the version, "Check for Updates", the restart item (pending update), separator, "Quit".
std::expected<platform::Menu, std::string> build_menu(const platform::Platform& app,
                                                      const core::controller::TrayStateSnapshot& snapshot);
// Replaces the menu of "orvix-tray"; success without doing anything when there is no such icon.
std::expected<void, std::string> sync_tray_menu(const platform::Platform& app,
                                                const core::controller::TrayStateSnapshot& snapshot);
// Route items ("open_route:" + a navigation key), setup and update checks open the main window
// 120 ms later; restart and quit end the application; "toggle_dictation" sends that request to
// the core state's router on the blocking pool and drops the reply (nothing when the shell holds
// no core state); other ids do nothing.
void handle_tray_menu_event(const platform::Platform& app, const std::string& item_id);

// A thread of its own sleeps 120 ms, then posts opening the main window at the route, activated.
// Should no thread start, the opening is posted at once.
void schedule_main_window_open_from_tray(const platform::Platform& app, std::string route);

// The request "toggle_dictation" with empty params through the core state's router, its reply
// dropped; runs on the blocking pool.
void toggle_dictation_from_tray(const platform::Platform& app);

}  // namespace orvix::app::tray
