// The dictation pipeline's operations on the controller: starting a dictation (permissions,
// readiness, the target application, live or normal recording) with the warm-up queue that holds
// one start while the Qwen engine warms up; stopping it with the speech-activity decision that
// skips silent recordings; toggling; the warm-up notice and the HUD preview. Every operation runs
// with the controller mutex held.
//
// Start and the warm-up queue: dictation_start.cc; stop and toggle: dictation_stop.cc; the HUD
// preview: hud_preview.cc (its mode and level in hud_preview.h); the hotkey wiring: hotkeys.cc.
// The permission requests and the microphone monitor switch are in permission_request.h and
// mic_monitor.h; the insertion transports in injection.h; the main-thread questions in
// ui_queries.h.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "base/json_text.h"
#include "core/analytics.h"
#include "core/speech/activity_gate.h"
#include "core/controller/controller.h"
#include "core/controller/dictation_errors.h"
#include "core/controller/mic_monitor.h"
#include "core/controller/permission_request.h"

namespace orvix::core::controller {

inline constexpr const char* kInvalidHudPreviewMode = "Invalid hud preview mode";

// --- Start (dictation_start.cc) ---

// How every requester starts a dictation: ignored unless idle (clearing the HUD-arming flag); a
// Qwen start waits in the warm-up queue while the engine is not warm; otherwise start_listening,
// and the source becomes the session's when it reached listening.
void request_start_listening(CoreController& controller, DictationSessionSource source);
// Begins a dictation when idle: microphone and accessibility permission, the provider's
// readiness, then listening, the target application, and a live session or the engine's
// recording. Every outcome is a state change, an event or a log line.
void start_listening(CoreController& controller);

// The queued start's source, or none.
std::optional<DictationSessionSource> pending_dictation_start(const CoreController& controller);
// Empties the slot; none when it is empty or poisoned.
std::optional<PendingDictationStart> take_pending_dictation_start(
    base::Guarded<std::optional<PendingDictationStart>>& slot);
// Drops the queued start, if any, logging the reason and sending the inactive warm-up event.
void cancel_pending_dictation_start(CoreController& controller, std::string_view reason);

// "Whisper (Local)", "Parakeet (Local)", "Qwen3 ASR (MLX)".
std::string_view engine_display_name(settings::SttProvider provider);
// "Whisper", "Parakeet", "Qwen": the provider as error messages name it.
std::string_view provider_error_name(settings::SttProvider provider);

// Emits "dictation_warmup" {active, autoStart, message, provider, source}; active shows the HUD,
// inactive while idle hides it after the idle delay.
void emit_dictation_warmup(CoreController& controller, bool active, DictationSessionSource source,
                           settings::SttProvider provider);

// --- Stop (dictation_stop.cc) ---

enum class StopDecision { Skip, Transcribe };
// "skip", "transcribe".
std::string_view as_str(StopDecision decision);

// Whether a finished dictation held speech. With p the session peak (0 when not finite): p below
// silence_peak_max skips; a longest run of at least min_consec_frames, or at least
// min_total_frames active frames, transcribes; otherwise it skips when p is below
// low_peak_max_for_empty and the session peak below override_loud_peak (a peak that is not finite
// counts as below), and transcribes else.
StopDecision speech_activity_decision(const speech::activity_gate::DictationActivity& activity,
                                      const speech::activity_gate::DictationGateConfig& gate);

// "parakeetLocal", "qwenLocal", "whisperLocal": the engine of the stop's log line.
std::string_view engine_log_label(settings::SttProvider provider);

// Ends the recording: idle cancels a queued start, busy states ignore it; a listening dictation is
// judged by its activity counters and either dropped (idle, "partial" "") or handed to its engine
// or live session for transcription (processing).
void stop_listening(CoreController& controller);
// Stops a listening dictation, cancels a queued start, or requests a manual start.
void toggle_listening(CoreController& controller);

// The app is quitting: the Whisper and Parakeet engines drop the dictation they record or
// transcribe (a running recogniser is stopped), then every private temporary file of the run
// goes (recordings, recogniser output, live chunks). Takes the controller mutex for the first
// part, which a poisoned mutex skips.
void end_dictations_for_exit(const SharedController& controller);

// "listening", "processing", "error" or "demo" (trimmed, any ASCII case), else
// "Invalid hud preview mode".
std::expected<void, std::string> start_hud_preview(CoreController& controller, std::string_view mode);
void stop_hud_preview(CoreController& controller);

}  // namespace orvix::core::controller
