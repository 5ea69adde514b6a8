// The controller's dictation state and what started the current dictation session.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvix::core::controller {

// The order matters: Processing and Correcting are the busy states.
enum class AppState : uint8_t { Idle = 0, Listening = 1, Processing = 2, Correcting = 3 };

// "idle", "listening", "processing", "correcting": the text of events and diagnostics.
std::string_view as_str(AppState state);
bool is_busy(AppState state);

// A hold release stops only a session that the hold started.
enum class DictationSessionSource : uint8_t { Manual = 0, HotkeyHold = 1, HotkeyToggle = 2 };

// "manual", "hotkey_hold", "hotkey_toggle": log lines and event payloads.
std::string_view as_str(DictationSessionSource source);
// "Manual", "HotkeyHold", "HotkeyToggle".
std::string_view debug_name(DictationSessionSource source);

}  // namespace orvix::core::controller
