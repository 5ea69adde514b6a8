#include "core/diagnostics_recorder.h"

#include <fmt/format.h>

namespace orvix::core::diagnostics {

void DiagnosticsRecorder::record_state(std::string_view state, const DiagnosticsLogger& logger) {
  logger.log(fmt::format("state: {}", state));
}

void DiagnosticsRecorder::record_error_with_code(std::string message, std::optional<std::string> code,
                                                 const DiagnosticsLogger& logger) {
  logger.log(fmt::format("error: {}", message));
  last_error = std::move(message);
  last_error_code = std::move(code);
}

void DiagnosticsRecorder::reset(const DiagnosticsLogger& logger) {
  last_hotkey_down.reset();
  last_hotkey_up.reset();
  last_hotkey_toggle.reset();
  last_partial.clear();
  last_final.clear();
  last_insert.clear();
  last_error.clear();
  last_error_code.reset();
  mic_level = 0.0f;
  mic_peak = 0.0f;
  logger.log("diagnostics reset");
}

void DiagnosticsRecorder::record_partial(std::string text) { last_partial = std::move(text); }

void DiagnosticsRecorder::record_final(std::string text, const DiagnosticsLogger& logger) {
  last_final = std::move(text);
  logger.log_transcript("final transcript", last_final);
}

void DiagnosticsRecorder::record_insert(std::string text, const DiagnosticsLogger& logger) {
  last_insert = std::move(text);
  logger.log_transcript("insert text", last_insert);
}

void DiagnosticsRecorder::record_hotkey_down(const DiagnosticsLogger& logger, base::SystemTime now) {
  last_hotkey_down = now;
  logger.log("hotkey down");
}

void DiagnosticsRecorder::record_hotkey_up(const DiagnosticsLogger& logger, base::SystemTime now) {
  last_hotkey_up = now;
  logger.log("hotkey up");
}

void DiagnosticsRecorder::record_hotkey_toggle(const DiagnosticsLogger& logger, base::SystemTime now) {
  last_hotkey_toggle = now;
  logger.log("hotkey toggle");
}

void DiagnosticsRecorder::record_level(float level) {
  mic_level = level;
  if (level > mic_peak) mic_peak = level;
}

SharedDiagnosticsRecorder make_shared_recorder() {
  return std::make_shared<base::Guarded<DiagnosticsRecorder>>();
}

DiagnosticsRecorder copy_recorder(base::Guarded<DiagnosticsRecorder>& recorder) {
  auto guard = recorder.lock();
  if (!guard) return DiagnosticsRecorder{};
  return **guard;
}

}  // namespace orvix::core::diagnostics
