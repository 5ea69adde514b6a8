// The application's Dock presence: an accessory (menu-bar) process while the HUD is visible or the
// main window hidden, otherwise a regular application with a Dock icon.
#pragma once

#include <string>

#include "platform/platform.h"

namespace orvix::app::dock_policy {

// Does nothing when the pair equals the last pair applied through this application's shell (the
// one of the process).
void apply_presence(const platform::Platform& app, bool main_visible, bool hud_visible);
// True only when the window exists and reports itself visible.
bool read_window_visibility(const platform::Platform& app, const std::string& label);

}  // namespace orvix::app::dock_policy
