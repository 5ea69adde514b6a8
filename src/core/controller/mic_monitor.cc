#include "core/controller/mic_monitor.h"

#include <fmt/format.h>

namespace orvix::core::controller {

void toggle_mic_monitor(CoreController& controller) {
  if (controller.mic_monitor_running) {
    stop_mic_monitor_if_running(controller);
    return;
  }
  // Runs on the monitor's thread: it holds only what it uses, and takes only the recorder lock.
  auto on_level = [recorder = controller.recorder, emitter = controller.emitter](float level) {
    auto guard = recorder->lock();
    if (!guard) return;
    (*guard)->record_level(level);
    emitter.emit("mic_level", mic_level_payload(level, (*guard)->mic_peak));
  };
  if (!controller.mic_monitor) controller.mic_monitor.emplace();
  auto started = controller.mic_monitor->start(controller.app, std::move(on_level));
  controller.mic_monitor_running = started.has_value();
  if (!started) {
    controller.emitter.emit_simple("error", "message", fmt::format("Mic monitor failed: {}", started.error()));
  }
}

void stop_mic_monitor_if_running(CoreController& controller) {
  if (!controller.mic_monitor_running) return;
  if (controller.mic_monitor) controller.mic_monitor->stop(controller.app);
  controller.mic_monitor_running = false;
  diagnostics::update_recorder(*controller.recorder, [](diagnostics::DiagnosticsRecorder& r) {
    r.mic_level = 0.0f;
    if (r.mic_peak < 0.0f) r.mic_peak = 0.0f;
  });
  controller.emitter.emit("mic_level", mic_level_payload(0.0f, 0.0f));
}

}  // namespace orvix::core::controller
