#include "core/controller/hud_preview.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "app/windows.h"
#include "base/unicode.h"
#include "core/controller/dictation.h"
#include "core/controller/threads.h"

namespace orvix::core::controller {

namespace hud_preview {

std::expected<HudPreviewMode, std::string> HudPreviewMode::parse(std::string_view text) {
  const std::string mode = base::ascii_lower(base::trim(text));
  for (const Value value : {Listening, Processing, Error, Demo}) {
    if (mode == HudPreviewMode(value).as_str()) return HudPreviewMode(value);
  }
  return std::unexpected(std::string(kInvalidHudPreviewMode));
}

std::string_view HudPreviewMode::as_str() const {
  switch (value_) {
    case Listening: return "listening";
    case Processing: return "processing";
    case Error: return "error";
    case Demo: break;
  }
  return "demo";
}

HudPreviewLevel hud_preview_level_at(float t) {
  const float base_level = std::pow(0.5f * std::sin(1.1f * t) + 0.5f, 1.35f);
  const float level = std::clamp((0.5f * std::sin(6.2f * t) + 0.5f) * 0.18f + (0.52f * base_level + 0.1f) +
                                     (0.5f * std::sin(12.4f * t) + 0.5f) * 0.08f,
                                 0.0f, 1.0f);
  const float peak = std::clamp((0.5f * std::sin(3.3f * t) + 0.5f) * 0.16f + (level + 0.18f), 0.0f, 1.0f);
  return {level, peak};
}

base::Json hud_preview_mic_level_payload(float level, float peak) { return mic_level_payload(level, peak); }

}  // namespace hud_preview

namespace {

using hud_preview::HudPreviewMode;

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
  ControllerTimings timings;

  bool current() const { return active->load() && preview_generation->load() == generation; }
};

void write_state(base::Guarded<AppState>& cell, AppState value) {
  if (auto guard = cell.lock()) **guard = value;
}

// Seconds as whole seconds plus nanoseconds, then narrowed to a float.
float seconds_since(std::chrono::steady_clock::time_point started) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  return static_cast<float>(static_cast<double>(whole.count()) +
                            static_cast<double>((elapsed - whole).count()) / 1'000'000'000.0);
}

// The demo's second half. It writes the state cell directly: the state machine records nothing
// and leaves the HUD and the tray to the preview. It finishes even when the preview was stopped
// meanwhile, so the controller always ends up idle.
void run_demo_processing(const PreviewTask& task) {
  task.logger.log("hud preview: demo -> processing");
  write_state(*task.state, AppState::Processing);
  task.emitter.emit_simple("state", "state", "processing");
  app::windows::show_hud_window(task.app, task.hud_size);
  std::this_thread::sleep_for(task.timings.hud_preview_demo_processing);
  if (task.current()) task.logger.log("hud preview: demo finished");
  app::windows::hide_hud_window(task.app);
  task.active->store(false);
  write_state(*task.state, AppState::Idle);
  task.emitter.emit_simple("state", "state", "idle");
}

// Ends with the preview, its generation, or the controller leaving listening.
void run_hud_preview(const PreviewTask& task) {
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    if (!task.current()) return;
    {
      auto state = task.state->lock();
      if (!state || **state != AppState::Listening) return;
    }
    const hud_preview::HudPreviewLevel now = hud_preview::hud_preview_level_at(seconds_since(started));
    task.emitter.emit("mic_level", hud_preview::hud_preview_mic_level_payload(now.level, now.peak));
    if (task.demo && std::chrono::steady_clock::now() - started >= task.timings.hud_preview_demo_listening) break;
    std::this_thread::sleep_for(task.timings.hud_preview_frame);
  }
  run_demo_processing(task);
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
  const auto mode = HudPreviewMode::parse(text);
  if (!mode) return std::unexpected(mode.error());
  stop_hud_preview(controller);
  controller.logger.log(fmt::format("hud preview: start {}", mode->as_str()));
  switch (*mode) {
    case HudPreviewMode::Processing:
      controller.hud_preview_active->store(true);
      controller.preview_generation->fetch_add(1);
      controller.set_state(AppState::Processing);
      break;
    case HudPreviewMode::Error: {
      const std::string message = "HUD preview error";
      controller.emit_error_with_code(message, error_code_for_message(message));
      break;
    }
    case HudPreviewMode::Listening:
    case HudPreviewMode::Demo: {
      controller.hud_preview_active->store(true);
      const uint64_t generation = controller.preview_generation->fetch_add(1) + 1;
      controller.set_state(AppState::Listening);
      PreviewTask task{*mode == HudPreviewMode::Demo,
                       generation,
                       controller.hud_preview_active,
                       controller.preview_generation,
                       controller.state,
                       controller.emitter,
                       controller.app,
                       controller.logger,
                       controller.settings.snapshot().hud_size,
                       controller.timings};
      spawn_detached([task = std::move(task)] {
        try {
          run_hud_preview(task);
        } catch (...) {
          // The preview is decoration; a failure must not take the process down.
        }
      });
      break;
    }
  }
  return {};
}

}  // namespace orvix::core::controller
