// Starting a dictation: the requesters' entry point with the warm-up queue, and start_listening
// with its checks, the target application and the choice between a live session and the engine's
// own recording.
#include <fmt/format.h>

#include <utility>

#include "app/windows.h"
#include "base/unicode.h"
#include "core/controller/dictation.h"
#include "core/controller/injection.h"
#include "core/controller/live_dictation.h"
#include "core/controller/services.h"
#include "core/controller/ui_queries.h"
#include "core/settings_store.h"

namespace orvix::core::controller {

using settings::AppSettings;
using settings::SttProvider;

namespace {

AppSettings effective_settings_of(const CoreController& controller) {
  return settings::apply_env_overrides(controller.settings.snapshot());
}

SttProvider provider_of(const AppSettings& effective) {
  return CoreController::provider_for_model_id(effective.active_stt_model_id);
}

void clear_hud_arming(CoreController& controller) {
  if (controller.hud_arming->exchange(false)) controller.emitter.emit("hud_arming", base::Json{{"active", false}});
}

// The error is recorded, sent with its code and shown on the HUD.
void raise_error(CoreController& controller, const std::string& message) {
  controller.emit_error_with_code(message, error_code_for_message(message));
}

void store_session_source(CoreController& controller, DictationSessionSource source) {
  if (auto guard = controller.session_source->lock()) **guard = source;
}

const std::string& configured_model_id(const AppSettings& effective, SttProvider provider) {
  switch (provider) {
    case SttProvider::Parakeet: return effective.parakeet_model_id;
    case SttProvider::Qwen: return effective.qwen_model_id;
    case SttProvider::Whisper: break;
  }
  return effective.whisper_model_id;
}

// A poisoned table counts as no install running.
bool install_running(const CoreController& controller, SttProvider provider, const std::string& model_id) {
  auto table = controller.install_status_for(provider)->lock();
  return table && (**table).jobs.contains(model_id);
}

// Asked on the main thread without waiting for the answer: the prompt may stay open for minutes,
// and the controller mutex is held here.
void post_to_main_thread(const platform::Platform& app, platform::Shell::Task task) {
  if (!app.shell) return;
  if (app.shell->is_main_thread()) {
    task();
  } else {
    (void)app.shell->post(std::move(task));
  }
}

// False when the dictation must not start: the microphone was asked for (no error) or is denied,
// or accessibility is not trusted.
bool permissions_allow_start(CoreController& controller) {
  const platform::Platform& app = controller.app;
  const platform::PermissionStatus microphone =
      app.permissions ? app.permissions->status(platform::Permission::microphone) : platform::PermissionStatus::unknown;
  switch (microphone) {
    case platform::PermissionStatus::not_determined:
      post_to_main_thread(app, [app] {
        if (app.permissions) app.permissions->request(platform::Permission::microphone, [](bool) {});
      });
      return false;
    case platform::PermissionStatus::restricted:
    case platform::PermissionStatus::denied:
      raise_error(controller, "Microphone permission required.");
      return false;
    default: break;
  }
  if (!app.accessibility || !app.accessibility->is_trusted()) {
    post_to_main_thread(app, [app] {
      if (app.accessibility) (void)app.accessibility->request_trust();
    });
    raise_error(controller, "Accessibility permission required.");
    return false;
  }
  return true;
}

// Stores the application that receives this dictation's text, and the route that found it.
void capture_target(CoreController& controller) {
  std::optional<FrontmostApp> target;
  std::string label;
  if (controller.capture_to_diagnostics) {
    label = "diagnostics";
  } else {
    const auto first_wait = controller.timings.target_query;
    const auto second_wait = controller.timings.target_query_retry;
    auto answer = query_dictation_target(controller.app, first_wait);
    if (!answer) {
      controller.logger.log(fmt::format("dictation target: frontmost query timed out after {}ms; retrying with {}ms",
                                        first_wait.count(), second_wait.count()));
      answer = query_dictation_target(controller.app, second_wait);
    }
    if (!answer) {
      label = "timeout";
      controller.logger.log("dictation target: unknown (frontmost query timed out)");
    } else {
      target = answer->app;
      label = std::string(as_str(answer->source));
      if (target) {
        controller.logger.log(fmt::format("dictation target: pid={} bundle={} name={} source={}", target->pid,
                                          debug_optional_text(target->bundle_id),
                                          debug_optional_text(target->localized_name), label));
      } else {
        controller.logger.log(fmt::format("dictation target: unknown (frontmost app unavailable; source={})", label));
      }
    }
    if (!target) controller.logger.log(fmt::format("dictation target: unknown (source={})", label));
  }
  controller.captured_target = std::move(target);
  controller.captured_target_resolution = std::move(label);
}

// Whether the settings allow live typing at all; the target decides the rest.
bool live_dictation_possible(const CoreController& controller, const AppSettings& effective) {
  return !controller.capture_to_diagnostics && effective.live_transcription_enabled &&
         settings::live_dictation_experiment_enabled();
}

// Live typing only into an editable field of a known, local application, and only while both the
// setting and the experiment switch are on; the first failing test decides.
bool live_dictation_wanted(CoreController& controller, const AppSettings& effective) {
  if (!live_dictation_possible(controller, effective)) return false;
  if (!controller.captured_target) return false;
  if (effective.remote_desktop_compat_enabled && is_remote_desktop_target(*controller.captured_target)) return false;
  return query_focus_state(controller.app, controller.timings.focus_query) == FocusStateAnswer::Editable;
}

// A session still in the live slot belongs to a dictation that ended without a stop (a HUD preview
// reset the state): its capture would otherwise go on holding the microphone.
void drop_stale_live_session(CoreController& controller) {
  std::shared_ptr<LiveDictationSession> stale;
  if (auto slot = controller.live_session->lock()) stale = std::exchange(**slot, nullptr);
  if (!stale) return;
  stale->stop_capture();
  stale->cleanup_without_final();
}

// True when a live session now runs in the live slot; false (logged) for a normal recording.
bool start_live_session(CoreController& controller, const AppSettings& effective, SttProvider provider) {
  if (provider == SttProvider::Qwen) controller.qwen.suspend_always_armed_capture(controller.app, "live_dictation_start");
  audio_capture::AudioCaptureOptions options;
  options.preferred_input_id = effective.preferred_audio_input_id;
  options.preferred_input_name = effective.preferred_audio_input_name;
  options.voice_processing = true;
  auto session = LiveDictationSession::start(controller.live_dictation_provider(effective), std::move(options),
                                             controller.engine_events, controller.logger);
  std::string failure;
  if (session) {
    if (auto slot = controller.live_session->lock()) {
      controller.live_inserted_text.clear();
      controller.live_insertion_active = true;
      **slot = std::move(*session);
      return true;
    }
    // A session nobody could stop later must not keep the microphone.
    (*session)->stop_capture();
    (*session)->cleanup_without_final();
    failure = base::kLockPoisoned;
  } else {
    failure = std::move(session.error());
  }
  if (provider == SttProvider::Qwen) controller.sync_qwen_capture_mode();
  controller.logger.log(fmt::format("live dictation: start failed; falling back to batch: {}", failure));
  return false;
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

std::string_view provider_error_name(SttProvider provider) {
  switch (provider) {
    case SttProvider::Whisper: return "Whisper";
    case SttProvider::Parakeet: return "Parakeet";
    case SttProvider::Qwen: return "Qwen";
  }
  return "Whisper";
}


std::optional<DictationSessionSource> pending_dictation_start(const CoreController& controller) {
  auto guard = controller.pending_start->lock();
  if (!guard || !**guard) return std::nullopt;
  return (**guard)->source;
}

std::optional<PendingDictationStart> take_pending_dictation_start(
    base::Guarded<std::optional<PendingDictationStart>>& slot) {
  auto guard = slot.lock();
  if (!guard) return std::nullopt;
  return std::exchange(**guard, std::nullopt);
}

void cancel_pending_dictation_start(CoreController& controller, std::string_view reason) {
  const std::optional<PendingDictationStart> pending = take_pending_dictation_start(*controller.pending_start);
  if (!pending) return;
  controller.logger.log(fmt::format("dictation warmup: cancelled source={} provider={} reason={}",
                                    as_str(pending->source), pending->provider.as_str(), reason));
  emit_dictation_warmup(controller, false, pending->source, pending->provider);
}

void emit_dictation_warmup(CoreController& controller, bool active, DictationSessionSource source,
                           SttProvider provider) {
  base::Json payload{
      {"active", active},
      {"autoStart", active},
      {"provider", std::string(provider.as_str())},
      {"source", std::string(as_str(source))},
      {"message", active ? fmt::format("Warming up {}…", engine_display_name(provider_of(effective_settings_of(controller))))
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

void request_start_listening(CoreController& controller, DictationSessionSource source) {
  if (controller.current_state() != AppState::Idle) {
    clear_hud_arming(controller);
    return;
  }
  // A toggle press shows the HUD at once, before any check.
  if (source == DictationSessionSource::HotkeyToggle) {
    controller.ensure_hud_window("hotkey_start");
    app::windows::show_hud_window(controller.app, controller.settings.snapshot().hud_size);
  }
  const AppSettings effective = effective_settings_of(controller);
  const SttProvider provider = provider_of(effective);
  const bool qwen_ready =
      provider == SttProvider::Qwen && controller.provider_runtime_ready(effective, SttProvider::Qwen);
  const uint32_t pending_prewarms = controller.qwen.pending_prewarms();
  const bool warm = controller.qwen.start_warm_ready();

  if (qwen_ready && (pending_prewarms != 0 || !warm)) {
    clear_hud_arming(controller);
    if (auto slot = controller.pending_start->lock()) **slot = PendingDictationStart{source, SttProvider::Qwen};
    controller.logger.log(fmt::format("dictation warmup: queued source={} provider=qwen", as_str(source)));
    emit_dictation_warmup(controller, true, source, SttProvider::Qwen);
    if (controller.qwen.pending_prewarms() == 0) controller.qwen.prewarm_with_reason("dictation_start");
    return;
  }

  // A hold's arming flag is cleared by the change to listening.
  if (source != DictationSessionSource::HotkeyHold) clear_hud_arming(controller);
  start_listening(controller);
  if (controller.current_state() == AppState::Listening) {
    store_session_source(controller, source);
  } else {
    clear_hud_arming(controller);
  }
}

void start_listening(CoreController& controller) {
  if (controller.current_state() != AppState::Idle) return;
  stop_mic_monitor_if_running(controller);
  if (!permissions_allow_start(controller)) return;

  const AppSettings effective = effective_settings_of(controller);
  const SttProvider provider = provider_of(effective);
  if (!controller.provider_runtime_ready(effective, provider)) {
    const bool installing = install_running(controller, provider, configured_model_id(effective, provider));
    const std::string_view name = provider_error_name(provider);
    raise_error(controller, installing ? fmt::format("{} is still installing. Finish setup before dictation.", name)
                                       : fmt::format("{} runtime not ready. Finish setup before dictation.", name));
    return;
  }

  drop_stale_live_session(controller);
  controller.activity->reset();
  if (auto last = controller.last_activity->lock()) **last = std::nullopt;
  controller.low_audio_skipped->store(false);
  controller.capture_failure_notice.reset();
  // The new dictation's identity: raised before the state says listening, so that an insertion
  // worker of an earlier dictation sees it is stale.
  controller.dictation_generation->fetch_add(1);
  controller.set_state(AppState::Listening);
  controller.log_audio_inputs();

  // The microphone records from the moment the HUD says listening: the target query may wait on
  // the main thread for up to a second, and what the user says meanwhile must not be lost. Only
  // a dictation that may go live needs the target before it knows which capture to start.
  const auto start_engine_recording = [&controller] {
    auto started = controller.start_active_engine(controller.app, std::nullopt);
    if (started) return true;
    controller.set_state(AppState::Idle);
    controller.emit_error(started.error());
    controller.track_event_best_effort("Dictation Error", dictation_error_props(started.error()));
    return false;
  };
  const bool may_go_live = live_dictation_possible(controller, effective);
  if (!may_go_live && !start_engine_recording()) return;
  capture_target(controller);

  const bool live = may_go_live && live_dictation_wanted(controller, effective) &&
                    start_live_session(controller, effective, provider);
  if (may_go_live && !live && !start_engine_recording()) return;
  controller.track_event_best_effort("Dictation Started",
                                     analytics::PropertyMap{{"live_transcription_enabled", live}, {"state", "listening"}});
}

}  // namespace orvix::core::controller
