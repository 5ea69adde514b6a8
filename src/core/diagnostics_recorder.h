// The in-memory record of the latest dictation events that the diagnostics screen, snapshot and
// report show. Each field holds only its latest value; nothing is written to disk, but most
// updates leave a line in the log.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/guarded.h"
#include "base/time.h"
#include "core/diagnostics.h"

namespace orvix::core::diagnostics {

// A plain value; copies are deep. Every operation expects the caller to hold the recorder's mutex
// (see SharedDiagnosticsRecorder) and writes its log line while still holding it.
struct DiagnosticsRecorder {
  std::string last_partial;
  std::string last_final;
  std::string last_insert;
  std::string last_error;
  std::optional<std::string> last_error_code;
  std::optional<base::SystemTime> last_hotkey_down;
  std::optional<base::SystemTime> last_hotkey_up;
  std::optional<base::SystemTime> last_hotkey_toggle;
  float mic_level = 0.0f;
  float mic_peak = 0.0f;  // highest level since start-up or the last reset

  // Logs "state: {}"; the fields are unchanged.
  void record_state(std::string_view state, const DiagnosticsLogger& logger);
  // Replaces the error and its code (an earlier code is dropped when none is given); logs
  // "error: {}" with the message only.
  void record_error_with_code(std::string message, std::optional<std::string> code,
                              const DiagnosticsLogger& logger);
  // Back to the initial values; logs "diagnostics reset".
  void reset(const DiagnosticsLogger& logger);

  // A streaming preview; not logged.
  void record_partial(std::string text);
  // An engine's final transcript; logged as the transcript "final transcript".
  void record_final(std::string text, const DiagnosticsLogger& logger);
  // Text that was inserted; logged as the transcript "insert text".
  void record_insert(std::string text, const DiagnosticsLogger& logger);
  // Hold-hotkey press, release and toggle action; logged "hotkey down", "hotkey up", "hotkey toggle".
  void record_hotkey_down(const DiagnosticsLogger& logger, base::SystemTime now = std::chrono::system_clock::now());
  void record_hotkey_up(const DiagnosticsLogger& logger, base::SystemTime now = std::chrono::system_clock::now());
  void record_hotkey_toggle(const DiagnosticsLogger& logger,
                            base::SystemTime now = std::chrono::system_clock::now());
  // The level writers' update: the level follows, the peak only grows. Not logged.
  void record_level(float level);

  friend bool operator==(const DiagnosticsRecorder&, const DiagnosticsRecorder&) = default;
};

// The one recorder of a controller, shared with the threads that write into it.
using SharedDiagnosticsRecorder = std::shared_ptr<base::Guarded<DiagnosticsRecorder>>;

SharedDiagnosticsRecorder make_shared_recorder();

// Runs `update` on the recorder under its mutex; a poisoned mutex skips the update (and so its
// log line). Returns whether the update ran.
template <typename Update>
bool update_recorder(base::Guarded<DiagnosticsRecorder>& recorder, Update&& update) {
  auto guard = recorder.lock();
  if (!guard) return false;
  std::forward<Update>(update)(**guard);
  return true;
}

// A copy for readers, taken under the mutex; a poisoned mutex gives the initial values.
DiagnosticsRecorder copy_recorder(base::Guarded<DiagnosticsRecorder>& recorder);

}  // namespace orvix::core::diagnostics
