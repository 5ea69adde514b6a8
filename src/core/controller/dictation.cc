// The transcription events, the hotkey wiring and the HUD preview.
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

namespace {

enum class PreviewMode { Listening, Processing, Error, Demo };

std::optional<PreviewMode> parse_preview_mode(std::string_view text) {
  const std::string mode = base::ascii_lower(base::trim(text));
  if (mode == "listening") return PreviewMode::Listening;
  if (mode == "processing") return PreviewMode::Processing;
  if (mode == "error") return PreviewMode::Error;
  if (mode == "demo") return PreviewMode::Demo;
  return std::nullopt;
}

std::string_view preview_mode_label(PreviewMode mode) {
  switch (mode) {
    case PreviewMode::Listening: return "listening";
    case PreviewMode::Processing: return "processing";
    case PreviewMode::Error: return "error";
    case PreviewMode::Demo: return "demo";
  }
  return "listening";
}

struct PreviewTask {
  bool demo = false;
  uint64_t generation = 0;
  std::shared_ptr<std::atomic<bool>> active;
  std::shared_ptr<std::atomic<uint64_t>> preview_generation;
  std::shared_ptr<base::Guarded<AppState>> state;
  EventEmitterHandle emitter;
  platform::Platform app;
  diagnostics::DiagnosticsLogger logger;
  settings::HudSize hud_size;
};

void write_state(base::Guarded<AppState>& cell, AppState value) {
  if (auto guard = cell.lock()) **guard = value;
}

// Synthetic, lively levels while the preview listens; the demo then processes for 1.4 s.
void run_hud_preview(PreviewTask task) {
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    if (!task.active->load() || task.preview_generation->load() != task.generation) return;
    {
      auto state = task.state->lock();
      if (!state || **state != AppState::Listening) return;
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const float t = std::chrono::duration<float>(elapsed).count();
    const float base_level = std::pow(0.5f * std::sin(1.1f * t) + 0.5f, 1.35f);
    const float level = std::clamp((0.5f * std::sin(6.2f * t) + 0.5f) * 0.18f + (0.52f * base_level + 0.1f) +
                                       (0.5f * std::sin(12.4f * t) + 0.5f) * 0.08f,
                                   0.0f, 1.0f);
    const float peak = std::clamp((0.5f * std::sin(3.3f * t) + 0.5f) * 0.16f + (level + 0.18f), 0.0f, 1.0f);
    task.emitter.emit("mic_level", mic_level_payload(level, peak));
    if (task.demo && elapsed >= std::chrono::milliseconds(3200)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  task.logger.log("hud preview: demo -> processing");
  write_state(*task.state, AppState::Processing);
  task.emitter.emit_simple("state", "state", "processing");
  app::windows::show_hud_window(task.app, task.hud_size);
  std::this_thread::sleep_for(std::chrono::milliseconds(1400));
  if (task.active->load() && task.preview_generation->load() == task.generation) {
    task.logger.log("hud preview: demo finished");
  }
  app::windows::hide_hud_window(task.app);
  task.active->store(false);
  write_state(*task.state, AppState::Idle);
  task.emitter.emit_simple("state", "state", "idle");
}

}  // namespace

void stop_hud_preview(CoreController& controller) {
  controller.logger.log("hud preview: stop");
  controller.hud_preview_active->store(false);
  controller.preview_generation->fetch_add(1);
  app::windows::hide_hud_window(controller.app);
  controller.set_state(AppState::Idle);
}

std::expected<void, std::string> start_hud_preview(CoreController& controller, std::string_view text) {
  const auto mode = parse_preview_mode(text);
  if (!mode) return std::unexpected(std::string(kInvalidHudPreviewMode));
  stop_hud_preview(controller);
  controller.logger.log(fmt::format("hud preview: start {}", preview_mode_label(*mode)));
  switch (*mode) {
    case PreviewMode::Processing:
      controller.hud_preview_active->store(true);
      controller.preview_generation->fetch_add(1);
      controller.set_state(AppState::Processing);
      break;
    case PreviewMode::Error: {
      const std::string message = "HUD preview error";
      controller.emit_error_with_code(message, error_code_for_message(message));
      break;
    }
    case PreviewMode::Listening:
    case PreviewMode::Demo: {
      controller.hud_preview_active->store(true);
      const uint64_t generation = controller.preview_generation->fetch_add(1) + 1;
      controller.set_state(AppState::Listening);
      PreviewTask task{*mode == PreviewMode::Demo, generation,       controller.hud_preview_active,
                       controller.preview_generation, controller.state, controller.emitter,
                       controller.app,         controller.logger, controller.settings.snapshot().hud_size};
      spawn_detached([task = std::move(task)]() mutable {
        try {
          run_hud_preview(std::move(task));
        } catch (...) {
        }
      });
      break;
    }
  }
  return {};
}

// --- Controller members of the pipeline ---

void CoreController::configure_hotkey(const SharedController& shared) {
  auto guard = shared->lock();
  if (!guard) return;
  CoreController& controller = **guard;
  const settings::AppSettings effective = settings::apply_env_overrides(controller.settings.snapshot());
  controller.hotkeys.set_hold_binding(effective.hotkeys.hold_binding);
  controller.hotkeys.set_toggle_binding(effective.hotkeys.toggle_binding);
  controller.hotkeys.set_hold_enabled(effective.hotkeys.hold_enabled);
  controller.hotkeys.set_toggle_enabled(effective.hotkeys.toggle_enabled);

  const auto with_controller = [shared](auto&& action) {
    auto held = shared->lock();
    if (!held) return;
    action(**held);
  };
  HotkeyCallbacks callbacks;
  callbacks.on_hold_down = [with_controller] {
    with_controller([](CoreController& c) {
      diagnostics::update_recorder(*c.recorder, [&](diagnostics::DiagnosticsRecorder& r) { r.record_hotkey_down(c.logger); });
      request_start_listening(c, DictationSessionSource::HotkeyHold);
    });
  };
  callbacks.on_hold_up = [with_controller] {
    with_controller([](CoreController& c) {
      diagnostics::update_recorder(*c.recorder, [&](diagnostics::DiagnosticsRecorder& r) { r.record_hotkey_up(c.logger); });
      bool held_session = false;
      if (auto source = c.session_source->lock()) held_session = **source == DictationSessionSource::HotkeyHold;
      if (held_session) stop_listening(c);
    });
  };
  callbacks.on_toggle = [with_controller] {
    with_controller([](CoreController& c) {
      diagnostics::update_recorder(*c.recorder,
                                   [&](diagnostics::DiagnosticsRecorder& r) { r.record_hotkey_toggle(c.logger); });
      if (c.current_state() == AppState::Idle) {
        request_start_listening(c, DictationSessionSource::HotkeyToggle);
      } else {
        stop_listening(c);
      }
    });
  };
  auto arming = controller.hud_arming;
  EventEmitterHandle emitter = controller.emitter;
  callbacks.on_arm = [arming, emitter] {
    if (!arming->exchange(true)) emitter.emit("hud_arming", base::Json{{"active", true}});
  };
  callbacks.on_arm_cancel = [arming, emitter] {
    if (arming->exchange(false)) emitter.emit("hud_arming", base::Json{{"active", false}});
  };
  controller.hotkeys.set_callbacks(std::move(callbacks));
  // Whether the listener runs is the sync's decision (enabled bindings, input monitoring, setup);
  // starting it here would undo the stop of the onboarding sync before it.
  controller.sync_hotkey_listener_state();
}

void CoreController::record_insert_best_effort(const diagnostics::SharedDiagnosticsRecorder& shared_recorder,
                                               const std::string& text, const diagnostics::DiagnosticsLogger& log) {
  diagnostics::update_recorder(*shared_recorder, [&](diagnostics::DiagnosticsRecorder& r) { r.record_insert(text, log); });
}

}  // namespace orvix::core::controller
