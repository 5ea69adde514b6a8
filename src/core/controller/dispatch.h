// The dispatcher's helpers: the settings update family that every settings arm goes through, the
// state reply, and the hotkey binding and switch changes with their analytics event. All run with
// the controller mutex held, inside CoreController::dispatch.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_text.h"
#include "core/controller/controller.h"
#include "core/controller/hotkeys.h"
#include "core/settings.h"
#include "core/settings_store.h"

namespace orvix::core::controller {

// One change of the settings: a call of one function of core/settings_changes.h on the store.
using SettingsChange = std::function<void(settings::SettingsStore&)>;

// Whether a change sets or clears one of the Whisper or Parakeet model and binary paths, which
// can make the active provider ready (or not) and so moves the onboarding latch.
enum class EnginePathChange { No, Yes };

// Applies the change, which the store writes to the file. A write that fails leaves the record as
// the file holds it and gives the store's text; the caller then leaves out whatever would follow
// the change (engines, HUD, hotkeys, events, analytics), so the app stays as the file says.
std::expected<void, std::string> update_settings(CoreController& controller, const SettingsChange& change);
// The same, replying the configuration payload.
std::expected<base::Json, std::string> update_settings_and_ok_config(CoreController& controller,
                                                                     const SettingsChange& change);
// The same after reloading the engine configurations, and for path changes the onboarding sync.
std::expected<base::Json, std::string> update_settings_reload_and_ok_config(CoreController& controller,
                                                                            const SettingsChange& change,
                                                                            EnginePathChange path_change);
// The current state's wire name.
std::expected<base::Json, std::string> ok_current_state(const CoreController& controller);

// Stores the binding (none clears it) in the settings, then hands it to the hotkey engine. Does not
// re-sync the listener.
std::expected<void, std::string> set_hotkey_binding(CoreController& controller, HotkeySlot action,
                                                    const std::optional<settings::HotkeyBinding>& binding);
// Switches the hotkey in the settings and the engine, then re-syncs the listener.
std::expected<void, std::string> set_hotkey_enabled(CoreController& controller, HotkeySlot action, bool enabled);
// "Hotkey Changed" {action, change_type[, enabled][, key, ctrl, shift, alt, meta, fn_key]}.
void track_hotkey_change_event(CoreController& controller, HotkeySlot action, std::string_view change_type,
                               std::optional<bool> enabled, const std::optional<settings::HotkeyBinding>& binding);

inline constexpr const char* kInstallRequestsElsewhere = "model install requests must be handled by CoreState";
inline constexpr const char* kAgentRequestsElsewhere = "agent requests must be handled by CoreState";
inline constexpr const char* kMutexFreeRequestsElsewhere =
    "models screen, folder, trash, log and dictionary draft requests must be handled by CoreState";
inline constexpr const char* kInvalidProvider = "Invalid provider";
inline constexpr const char* kInvalidHudSize = "Invalid hud size";
inline constexpr const char* kTestInjectionText = "Orvix test: The quick brown fox 123.";

}  // namespace orvix::core::controller
