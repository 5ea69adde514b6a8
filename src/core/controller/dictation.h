// The dictation pipeline's operations on the controller: starting and stopping a dictation, the
// warm-up notice and the HUD preview.
//
// The pipeline itself (engine start and stop, target capture, activity gate, insertion worker,
// live dictation) is not built yet. What is here: a start or stop only happens through the
// engine that serves the active model, and since no engine can record yet a start reports the
// engine's error through the error path and stays idle; the warm-up notice, the pending-start
// slot, the HUD-arming flag and the HUD preview's mode check and flag are complete; the HUD
// preview shows the HUD but runs no synthetic levels.
//
// The permission requests and the microphone monitor switch are in permission_request.h and
// mic_monitor.h; the insertion transports in injection.h.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "base/json_text.h"
#include "core/controller/controller.h"
#include "core/controller/mic_monitor.h"
#include "core/controller/permission_request.h"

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

}  // namespace orvix::core::controller
