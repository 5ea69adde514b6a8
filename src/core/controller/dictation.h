// The dictation pipeline's operations on the controller: starting and stopping a dictation, the
// warm-up notice, the HUD preview and the microphone monitor.
//
// The pipeline itself (engine start and stop, target capture, activity gate, insertion worker,
// live dictation) is not built yet. What is here: a start or stop only happens through the
// engine that serves the active model, and since no engine can record yet a start reports the
// engine's error through the error path and stays idle; the warm-up notice, the pending-start
// slot, the HUD-arming flag, the HUD preview's mode check and flag, and the monitor switch are
// complete; the HUD preview shows the HUD but runs no synthetic levels.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "base/json_text.h"
#include "core/controller/controller.h"
#include "core/permissions.h"

namespace orvix::core::controller {

inline constexpr const char* kInvalidHudPreviewMode = "Invalid hud preview mode";

// Starts or stops a dictation according to the current state.
void toggle_listening(CoreController& controller);
// Clears the HUD-arming flag (emitting "hud_arming" false when it was set), then starts.
void request_start_listening(CoreController& controller, DictationSessionSource source);
// Begins a dictation when idle and the active engine can start; success shows only as the state
// having become listening.
void start_listening(CoreController& controller);
void stop_listening(CoreController& controller);

// Empties the slot; none when it is empty or poisoned.
std::optional<PendingDictationStart> take_pending_dictation_start(
    base::Guarded<std::optional<PendingDictationStart>>& slot);

// "Whisper (Local)", "Parakeet (Local)", "Qwen3 ASR (MLX)".
std::string_view engine_display_name(settings::SttProvider provider);

// Emits "dictation_warmup" {active, autoStart, message, provider, source}; active shows the HUD,
// inactive while idle hides it after the idle delay.
void emit_dictation_warmup(CoreController& controller, bool active, DictationSessionSource source,
                           settings::SttProvider provider);

// "listening", "processing", "error" or "demo" (trimmed, any ASCII case), else
// "Invalid hud preview mode".
std::expected<void, std::string> start_hud_preview(CoreController& controller, std::string_view mode);
void stop_hud_preview(CoreController& controller);

void toggle_mic_monitor(CoreController& controller);

// Asks the system for the permission on the main thread (waiting at most 125 s, and for an
// undecided microphone up to 120 s for the user's answer) and logs "permission request: ...";
// {"after", "before", "kind", "promptAttempted"}. Never fails: a time-out only makes
// promptAttempted false.
base::Json request_permission(CoreController& controller, PermissionKind kind);
void stop_mic_monitor_if_running(CoreController& controller);

}  // namespace orvix::core::controller
