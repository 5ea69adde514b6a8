// The tray (menu-bar) icon's menu and its choices.
#pragma once

#include <expected>
#include <string>

#include "core/controller/tray_state.h"
#include "platform/platform.h"
#include "platform/tray.h"

namespace orvix::app::tray {

inline constexpr const char* kTrayIconId = "orvix-tray";

// The menu for the snapshot: toggle, separator, "Complete Setup" (setup not complete), "Settings",
// separator, the version, "Check for Updates", the restart item (pending update), separator, "Quit".
std::expected<platform::Menu, std::string> build_menu(const platform::Platform& app,
                                                      const core::controller::TrayStateSnapshot& snapshot);
// Replaces the menu of "orvix-tray"; success without doing anything when there is no such icon.
std::expected<void, std::string> sync_tray_menu(const platform::Platform& app,
                                                const core::controller::TrayStateSnapshot& snapshot);
// Route items, setup and update checks open the main window 120 ms later; restart and quit end
// the application. "toggle_dictation" needs the core state's request router, which is not wired
// in yet, and does nothing here.
void handle_tray_menu_event(const platform::Platform& app, const std::string& item_id);

}  // namespace orvix::app::tray
