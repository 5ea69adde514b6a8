// The dictation pipeline's entry points on the controller and the warm-up notice.
#include "core/controller/dictation.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "app/windows.h"
#include "base/unicode.h"
#include "core/controller/threads.h"

namespace orvix::core::controller {

using settings::SttProvider;

namespace {

std::expected<void, std::string> start_engine(CoreController& controller, SttProvider provider) {
  switch (provider) {
    case SttProvider::Whisper: return controller.whisper.start(controller.app, false, std::nullopt);
    case SttProvider::Parakeet: return controller.parakeet.start(controller.app, false, std::nullopt);
    case SttProvider::Qwen: return controller.qwen.start(controller.app, false, std::nullopt);
  }
  return {};
}

void stop_engine(CoreController& controller, SttProvider provider) {
  switch (provider) {
    case SttProvider::Whisper: controller.whisper.stop_recording(controller.app); break;
    case SttProvider::Parakeet: controller.parakeet.stop_recording(controller.app); break;
    case SttProvider::Qwen: controller.qwen.stop_recording(controller.app); break;
  }
}

SttProvider effective_provider_of(const CoreController& controller) {
  return CoreController::provider_for_model_id(
      settings::apply_env_overrides(controller.settings.snapshot()).active_stt_model_id);
}

void clear_hud_arming(CoreController& controller) {
  if (controller.hud_arming->exchange(false)) controller.emitter.emit("hud_arming", base::Json{{"active", false}});
}

}  // namespace

std::string_view engine_display_name(SttProvider provider) {
  switch (provider) {
    case SttProvider::Whisper: return "Whisper (Local)";
    case SttProvider::Parakeet: return "Parakeet (Local)";
    case SttProvider::Qwen: return "Qwen3 ASR (MLX)";
  }
  return "Whisper (Local)";
}

void toggle_listening(CoreController& controller) {
  switch (controller.current_state()) {
    case AppState::Idle: start_listening(controller); break;
    case AppState::Listening: stop_listening(controller); break;
    default: break;
  }
}

void request_start_listening(CoreController& controller, DictationSessionSource source) {
  clear_hud_arming(controller);
  start_listening(controller);
  if (controller.current_state() == AppState::Listening) {
    if (auto guard = controller.session_source->lock()) **guard = source;
  }
}

void start_listening(CoreController& controller) {
  if (controller.current_state() != AppState::Idle) return;
  stop_mic_monitor_if_running(controller);
  const SttProvider provider = effective_provider_of(controller);
  if (auto started = start_engine(controller, provider); !started) {
    controller.emit_error(started.error());
    return;
  }
  controller.activity->reset();
  if (auto last = controller.last_activity->lock()) **last = std::nullopt;
  controller.low_audio_skipped->store(false);
  // The new dictation's identity: raised before the state says listening, so that an insertion
  // worker of an earlier dictation sees it is stale. Keep this next to the change to listening.
  controller.dictation_generation->fetch_add(1);
  controller.set_state(AppState::Listening);
}

void stop_listening(CoreController& controller) {
  if (controller.current_state() != AppState::Listening) return;
  if (auto last = controller.last_activity->lock()) **last = controller.activity->snapshot();
  stop_engine(controller, effective_provider_of(controller));
  controller.set_state(AppState::Processing);
}

std::optional<PendingDictationStart> take_pending_dictation_start(
    base::Guarded<std::optional<PendingDictationStart>>& slot) {
  auto guard = slot.lock();
  if (!guard) return std::nullopt;
  return std::exchange(**guard, std::nullopt);
}

void emit_dictation_warmup(CoreController& controller, bool active, DictationSessionSource source,
                           SttProvider provider) {
  base::Json payload{
      {"active", active},
      {"autoStart", active},
      {"provider", std::string(provider.as_str())},
      {"source", std::string(as_str(source))},
      {"message", active ? fmt::format("Warming up {}…", engine_display_name(effective_provider_of(controller)))
                         : std::string()},
  };
  controller.emitter.emit("dictation_warmup", std::move(payload));
  if (active) {
    controller.ensure_hud_window("dictation_warmup");
    app::windows::show_hud_window(controller.app, controller.settings.snapshot().hud_size);
  } else if (controller.current_state() == AppState::Idle) {
    controller.schedule_hud_hide(controller.timings.hud_hide_after_idle);
  }
}

// --- Controller members of the pipeline ---

void CoreController::record_insert_best_effort(const diagnostics::SharedDiagnosticsRecorder& shared_recorder,
                                               const std::string& text, const diagnostics::DiagnosticsLogger& log) {
  diagnostics::update_recorder(*shared_recorder, [&](diagnostics::DiagnosticsRecorder& r) { r.record_insert(text, log); });
}

}  // namespace orvix::core::controller
