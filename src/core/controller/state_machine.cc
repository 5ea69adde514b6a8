// The dictation state machine: state changes and their events, HUD show/hide timers, the level
// meter while listening, the processing watchdog and the error path.
//
// Background threads capture a generation value after their own increment and act only while the
// shared counter still holds it: a newer show, hide or state change makes them harmless without
// stopping them.
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <thread>

#include "app/tray.h"
#include "app/windows.h"
#include "base/unicode.h"
#include "core/controller/controller.h"
#include "core/controller/dictation_errors.h"
#include "core/controller/threads.h"
#include "core/controller/tray_icons.h"

namespace orvix::core::controller {

using settings::SttProvider;

namespace {

struct ErrorPrefix {
  std::string_view prefix;
  std::string_view code;
};

constexpr std::array<ErrorPrefix, 6> kErrorPrefixes = {{
    {"whisper binary not found", "whisper_missing_binary"},
    {"whisper model not found", "whisper_missing_model"},
    {"parakeet binary not found", "parakeet_missing_binary"},
    {"parakeet model not found", "parakeet_missing_model"},
    {"parakeet model is incomplete", "parakeet_missing_model"},
    {"qwen runtime not found", "qwen_missing_binary"},
}};

float clamp_level(float value) {
  if (!std::isfinite(value)) return 0.0f;
  if (value < 0.0f) return 0.0f;
  if (value > 1.0f) return 1.0f;
  return value;
}

// Everything the meter thread needs, copied out of the controller.
struct MeterTask {
  uint64_t generation = 0;
  std::shared_ptr<std::atomic<uint64_t>> meter_generation;
  speech::WhisperEngine whisper;
  speech::ParakeetEngine parakeet;
  speech::QwenEngine qwen;
  std::shared_ptr<base::Guarded<std::shared_ptr<LiveDictationSession>>> live_session;
  std::shared_ptr<ActivityCounters> activity;
  diagnostics::SharedDiagnosticsRecorder recorder;
  std::shared_ptr<base::Guarded<AppState>> state;
  EventEmitterHandle emitter;
  SttProvider provider;
  std::chrono::milliseconds period;
};

// `update_dictation_meter`: one reading at once, then one per period while the generation holds
// and the state is listening. Takes no controller lock; each inner lock alone.
void update_dictation_meter(MeterTask task) {
  const float active_level_min = speech::activity_gate::gate_config().active_level_min;
  for (;;) {
    if (task.meter_generation->load() != task.generation) return;
    {
      auto state = task.state->lock();
      if (!state || **state != AppState::Listening) return;
    }
    std::optional<speech::MeterReading> reading;
    {
      auto slot = task.live_session->lock();
      if (slot && **slot) reading = (**slot)->meter_snapshot();
    }
    // Until the microphone has delivered something there is nothing to judge: such a reading is
    // no frame of silence.
    if (!reading) {
      switch (task.provider) {
        case SttProvider::Parakeet:
          if (task.parakeet.microphone_heard()) reading = task.parakeet.meter_snapshot();
          break;
        case SttProvider::Qwen: reading = task.qwen.meter_snapshot(); break;
        case SttProvider::Whisper:
          if (task.whisper.microphone_heard()) reading = task.whisper.meter_snapshot();
          break;
      }
    }
    const float level = clamp_level(reading ? reading->first : 0.0f);
    const float peak = clamp_level(reading ? reading->second : 0.0f);
    if (reading) task.activity->record_frame(level, peak, active_level_min);
    // The recorder's peak is the largest level seen, not the largest peak.
    diagnostics::update_recorder(*task.recorder, [&](diagnostics::DiagnosticsRecorder& r) { r.record_level(level); });
    task.emitter.emit("mic_level", mic_level_payload(level, peak));
    std::this_thread::sleep_for(task.period);
  }
}

struct WatchdogTask {
  uint64_t generation = 0;
  std::shared_ptr<std::atomic<uint64_t>> watchdog_generation;
  std::shared_ptr<base::Guarded<AppState>> state;
  platform::Platform app;
};

bool still_stuck(const WatchdogTask& task) {
  if (task.watchdog_generation->load() != task.generation) return false;
  auto state = task.state->lock();
  return state && is_busy(**state);
}

// `update_processing_watchdog`: ends a dictation that stayed in processing or correcting for the
// whole delay (the controller's watchdog timer runs this once the delay has passed). The state
// mutex is released before the controller mutex is taken.
void update_processing_watchdog(const WatchdogTask& task) {
  if (!still_stuck(task)) return;
  SharedController shared = managed_controller(task.app);
  if (!shared) return;
  auto guard = shared->lock();
  if (!guard) return;
  // Waiting for the controller may have taken a while: a dictation that changed state meanwhile
  // (and so may be a new one) is not ours to cancel.
  if (!still_stuck(task)) return;
  CoreController& controller = **guard;
  controller.cancel_active_engine(task.app);
  controller.set_state(AppState::Idle);
  controller.emit_error(kDictationTimedOut);
}

// Hides the HUD after the delay unless a later show or hide came meanwhile. An error shown by
// that show stops being the HUD's message with it.
void start_hide_timer(const platform::Platform& app, std::chrono::milliseconds delay,
                      std::shared_ptr<std::atomic<uint64_t>> hud_generation, uint64_t expected,
                      std::shared_ptr<std::atomic<uint64_t>> hud_error_generation) {
  spawn_detached([app, delay, hud_generation = std::move(hud_generation), expected,
                  hud_error_generation = std::move(hud_error_generation)] {
    try {
      std::this_thread::sleep_for(delay);
      if (hud_generation->load() != expected) return;
      uint64_t shown = expected;
      hud_error_generation->compare_exchange_strong(shown, 0);
      app::windows::hide_hud_window(app);
    } catch (...) {
    }
  });
}

}  // namespace

std::optional<std::string> error_code_for_message(std::string_view message) {
  const std::string text = base::ascii_lower(base::trim(message));
  for (const auto& entry : kErrorPrefixes) {
    if (std::string_view(text).starts_with(entry.prefix)) return std::string(entry.code);
  }
  return std::nullopt;
}

base::Json mic_level_payload(float level, float peak) {
  const auto number = [](float value) { return std::isfinite(value) ? base::Json(static_cast<double>(value)) : base::Json(0); };
  return base::Json{{"level", number(level)}, {"peak", number(peak)}};
}

AppState CoreController::current_state() const {
  auto guard = state->lock();
  if (!guard) return AppState::Idle;
  return **guard;
}

void CoreController::set_state(AppState next) {
  if (next != AppState::Idle && hud_arming->exchange(false)) {
    emitter.emit("hud_arming", base::Json{{"active", false}});
  }

  bool changed = true;  // a poisoned state counts as a change
  if (auto guard = state->lock()) {
    const AppState old = **guard;
    **guard = next;
    changed = old != next;
  }

  if (next == AppState::Idle) {
    if (auto source = session_source->lock()) **source = DictationSessionSource::Manual;
  }
  if (!changed) return;

  diagnostics::update_recorder(*recorder,
                               [&](diagnostics::DiagnosticsRecorder& r) { r.record_state(as_str(next), logger); });
  emitter.emit_simple("state", "state", std::string(as_str(next)));

  if (app.tray && app.tray->exists(app::tray::kTrayIconId)) {
    const TrayIcon& icon = tray_icon_for_state(next);
    (void)app.tray->set_icon(app::tray::kTrayIconId, icon.image);
    (void)app.tray->set_icon_as_template(app::tray::kTrayIconId, icon.is_template);
  }

  if (next == AppState::Idle) {
    schedule_hud_hide(timings.hud_hide_after_idle);
    // After the hide, which would otherwise cut the error's display short.
    if (auto notice = std::exchange(capture_failure_notice, std::nullopt)) {
      emit_error(*notice);
      track_event_best_effort("Dictation Error", dictation_error_props(*notice));
    }
  } else {
    show_hud("show");
  }

  const uint64_t meter = meter_generation->fetch_add(1) + 1;
  if (next == AppState::Listening && !hud_preview_active->load()) {
    MeterTask task{meter,    meter_generation, whisper, parakeet, qwen,
                   live_session, activity,     recorder, state,   emitter,
                   effective_provider(), timings.meter_period};
    spawn_detached([task = std::move(task)]() mutable {
      try {
        update_dictation_meter(std::move(task));
      } catch (...) {
      }
    });
  }

  // One timer for every dictation, re-armed or disarmed here: no thread waits out a dictation
  // that has long ended.
  const uint64_t watchdog = watchdog_generation->fetch_add(1) + 1;
  if (is_busy(next) && !hud_preview_active->load()) {
    WatchdogTask task{watchdog, watchdog_generation, state, app};
    watchdog_timer->arm(timings.processing_watchdog, [task = std::move(task)] {
      try {
        update_processing_watchdog(task);
      } catch (...) {
      }
    });
  } else {
    watchdog_timer->disarm();
  }

  refresh_tray_menu();
}

void CoreController::emit_error(const std::string& message) {
  emit_error_with_code(message, error_code_for_message(message));
}

void CoreController::emit_error_with_code(const std::string& message, std::optional<std::string> code) {
  diagnostics::update_recorder(
      *recorder, [&](diagnostics::DiagnosticsRecorder& r) { r.record_error_with_code(message, code, logger); });
  base::Json payload{{"message", message}};
  if (code) payload["code"] = *code;
  emitter.emit("error", std::move(payload));
  show_hud_error_for(timings.hud_error_display, "show_hud_for");
}

void CoreController::ensure_hud_window(std::string_view reason) {
  const auto hud_exists = [&] { return app.windows && app.windows->window(app::windows::kHudWindowLabel) != nullptr; };
  if (app::windows::use_native_hud_panel() || hud_exists()) return;
  (void)app::windows::ensure_hud_window(app);
  if (app::windows::use_native_hud_panel() || hud_exists()) return;
  logger.log(fmt::format("hud: missing window on {}", reason));
}

void CoreController::schedule_hud_hide(std::chrono::milliseconds delay) {
  const uint64_t expected = hud_generation->fetch_add(1) + 1;
  start_hide_timer(app, delay, hud_generation, expected, hud_error_generation);
}

void CoreController::show_hud(std::string_view reason) {
  hud_generation->fetch_add(1);
  ensure_hud_window(reason);
  app::windows::show_hud_window(app, settings.snapshot().hud_size);
}

void CoreController::show_hud_error_for(std::chrono::milliseconds duration, std::string_view reason) {
  const uint64_t expected = hud_generation->fetch_add(1) + 1;
  hud_error_generation->store(expected);
  ensure_hud_window(reason);
  app::windows::show_hud_window(app, settings.snapshot().hud_size);
  start_hide_timer(app, duration, hud_generation, expected, hud_error_generation);
}

bool CoreController::hud_error_current() const {
  const uint64_t shown = hud_error_generation->load();
  return shown != 0 && shown == hud_generation->load();
}

settings::AppSettings CoreController::effective_settings() const {
  return settings::apply_env_overrides(settings.snapshot());
}

SttProvider CoreController::effective_provider() const {
  return provider_for_model_id(effective_settings().active_stt_model_id);
}

}  // namespace orvix::core::controller
