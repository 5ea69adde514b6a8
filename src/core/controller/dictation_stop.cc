// Stopping a dictation: the speech-activity decision over this dictation's meter counts, then the
// recording dropped without running a recogniser, or handed to its engine or live session.
#include <fmt/format.h>

#include <cmath>

#include "core/controller/dictation.h"
#include "core/controller/live_dictation.h"
#include "core/speech/temp_files.h"

namespace orvix::core::controller {

using settings::AppSettings;
using settings::SttProvider;
using speech::activity_gate::DictationActivity;
using speech::activity_gate::DictationGateConfig;

namespace {

// A float as the log line writes it: fixed decimals, "NaN", "inf" and "-inf" by name.
std::string fixed(float value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return fmt::format("{:.{}f}", value, decimals);
}

void stop_engine_recording(CoreController& controller, SttProvider provider) {
  switch (provider) {
    case SttProvider::Whisper: controller.whisper.stop_recording(controller.app); break;
    case SttProvider::Parakeet: controller.parakeet.stop_recording(controller.app); break;
    case SttProvider::Qwen: controller.qwen.stop_recording(controller.app); break;
  }
}

// Why the engine's recording did not record what the microphone heard. The Qwen engine records
// through its own recorder, which does not tell.
std::optional<std::string> capture_failure_of(const CoreController& controller, SttProvider provider) {
  switch (provider) {
    case SttProvider::Whisper: return controller.whisper.capture_failure();
    case SttProvider::Parakeet: return controller.parakeet.capture_failure();
    case SttProvider::Qwen: break;
  }
  return std::nullopt;
}

std::shared_ptr<LiveDictationSession> take_live_session(CoreController& controller) {
  auto slot = controller.live_session->lock();
  if (!slot) return nullptr;
  return std::exchange(**slot, nullptr);
}

void skip(CoreController& controller) {
  controller.low_audio_skipped->store(true);
  controller.cancel_active_engine(controller.app);
  if (auto session = take_live_session(controller)) {
    controller.live_insertion_active = false;
    controller.live_inserted_text.clear();
    session->stop_capture();
    session->cleanup_without_final();
    controller.sync_qwen_capture_mode();
  }
  controller.set_state(AppState::Idle);
  controller.emitter.emit_simple("partial", "text", "");
}

void transcribe(CoreController& controller, const AppSettings& effective, SttProvider provider) {
  controller.low_audio_skipped->store(false);
  controller.set_state(AppState::Processing);
  if (auto session = take_live_session(controller)) {
    controller.live_insertion_active = false;
    controller.stop_live_dictation_session(session, controller.live_dictation_provider(effective));
  } else {
    stop_engine_recording(controller, provider);
  }
}

}  // namespace

std::string_view as_str(StopDecision decision) { return decision == StopDecision::Skip ? "skip" : "transcribe"; }

StopDecision speech_activity_decision(const DictationActivity& activity, const DictationGateConfig& gate) {
  const float peak = std::isfinite(activity.session_peak) ? activity.session_peak : 0.0f;
  if (peak < gate.silence_peak_max) return StopDecision::Skip;
  if (activity.longest_run >= gate.min_consec_frames) return StopDecision::Transcribe;
  if (activity.active_frames >= gate.min_total_frames) return StopDecision::Transcribe;
  const bool below_loud = !std::isfinite(activity.session_peak) || activity.session_peak < gate.override_loud_peak;
  if (peak < gate.low_peak_max_for_empty && below_loud) return StopDecision::Skip;
  return StopDecision::Transcribe;
}

std::string_view engine_log_label(SttProvider provider) {
  switch (provider) {
    case SttProvider::Parakeet: return "parakeetLocal";
    case SttProvider::Qwen: return "qwenLocal";
    case SttProvider::Whisper: break;
  }
  return "whisperLocal";
}

void stop_listening(CoreController& controller) {
  switch (controller.current_state()) {
    case AppState::Idle: cancel_pending_dictation_start(controller, "stop_request"); return;
    case AppState::Processing:
    case AppState::Correcting: return;
    case AppState::Listening: break;
  }
  const DictationActivity activity = controller.activity->snapshot();
  if (auto last = controller.last_activity->lock()) **last = activity;

  const DictationGateConfig& gate = speech::activity_gate::gate_config();
  const StopDecision decision = speech_activity_decision(activity, gate);
  const AppSettings effective = settings::apply_env_overrides(controller.settings.snapshot());
  const SttProvider provider = CoreController::provider_for_model_id(effective.active_stt_model_id);
  // What a capture that failed (or never heard a thing) did record is judged as any other
  // recording; either way the dictation ends by saying why it may be short or empty.
  if (auto failure = capture_failure_of(controller, provider)) {
    controller.logger.log(fmt::format("dictation capture failed: {}", *failure));
    controller.capture_failure_notice = std::move(failure);
  }
  controller.logger.log(fmt::format(
      "dictation stop: engine={} frames={} active_total={} max_consec={} cur_consec={} peak_max={} last_level={} "
      "last_peak={} decision={} gate(active_min={} silence_peak={} low_peak_empty={})",
      engine_log_label(provider), activity.frames, activity.active_frames, activity.longest_run, activity.current_run,
      fixed(activity.session_peak, 4), fixed(activity.last_level, 4), fixed(activity.last_peak, 4), as_str(decision),
      fixed(gate.active_level_min, 3), fixed(gate.silence_peak_max, 4), fixed(gate.low_peak_max_for_empty, 3)));
  controller.track_event_best_effort(
      "Dictation Stopped", analytics::PropertyMap{{"decision", std::string(as_str(decision))},
                                                  {"total_frames", activity.frames},
                                                  {"active_frames_total", activity.active_frames},
                                                  {"peak_max", static_cast<double>(activity.session_peak)}});
  if (decision == StopDecision::Skip) {
    skip(controller);
  } else {
    transcribe(controller, effective, provider);
  }
}

void toggle_listening(CoreController& controller) {
  switch (controller.current_state()) {
    case AppState::Processing:
    case AppState::Correcting: return;
    case AppState::Listening: stop_listening(controller); return;
    case AppState::Idle: break;
  }
  if (pending_dictation_start(controller)) {
    cancel_pending_dictation_start(controller, "toggle_request");
  } else {
    request_start_listening(controller, DictationSessionSource::Manual);
  }
}

void end_dictations_for_exit(const SharedController& controller) {
  if (controller) {
    if (auto guard = controller->lock()) {
      CoreController& c = **guard;
      c.whisper.cancel(c.app);
      c.parakeet.cancel(c.app);
    }
  }
  speech::temp_files::remove_all();
}

}  // namespace orvix::core::controller
