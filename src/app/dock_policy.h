// The application's Dock presence: an accessory (menu-bar) process while the HUD is visible or the
// main window hidden, otherwise a regular application with a Dock icon. On Linux the shell's Dock
// maps this to the main window's taskbar entry.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/guarded.h"
#include "platform/platform.h"

namespace orvix::app::dock_policy {

// The pair last applied: (accessory, Dock icon visible). One per shell (so one per process in the
// application, and a fresh one for every application a test builds); empty until the first apply.
using LastAppliedPresence = base::Guarded<std::optional<std::pair<bool, bool>>>;
std::shared_ptr<LastAppliedPresence> last_applied_presence(const platform::Platform& app);

// (accessory, Dock icon visible) for the two windows' visibility.
std::pair<bool, bool> presence_for(bool main_visible, bool hud_visible);

// Sets the activation policy, then the Dock visibility, only when the pair differs from the last
// one applied (every time while the cache is poisoned); failures are ignored and the pair is kept.
void apply_presence(const platform::Platform& app, bool main_visible, bool hud_visible);
// True only when the window exists and reports itself visible.
bool read_window_visibility(const platform::Platform& app, const std::string& label);

}  // namespace orvix::app::dock_policy
