// Every delay and period of the controller's state machine in one place. The product uses the
// defaults; tests shorten them.
#pragma once

#include <chrono>

namespace orvix::core::controller {

struct ControllerTimings {
  // The HUD is hidden this long after the state becomes idle.
  std::chrono::milliseconds hud_hide_after_idle{160};
  // The shorter hide of the hotkey key-up path.
  std::chrono::milliseconds hud_hide_short{80};
  // How long the HUD stays up after an error.
  std::chrono::milliseconds hud_error_display{2500};
  // The level meter's period while listening.
  std::chrono::milliseconds meter_period{80};
  // A dictation stuck in processing or correcting this long is ended.
  std::chrono::milliseconds processing_watchdog{90000};
  // The insertion worker waits this long for an AI correction of the transcript, then inserts
  // its own cleanup; well inside the watchdog, above the assistant's own worst case.
  std::chrono::milliseconds ai_correction_limit{45000};
  // The waits for the main thread at a dictation start: the target application (once more with
  // the longer wait after a time-out) and the focused element's state.
  std::chrono::milliseconds target_query{200};
  std::chrono::milliseconds target_query_retry{800};
  std::chrono::milliseconds focus_query{250};

  bool operator==(const ControllerTimings&) const = default;
};

}  // namespace orvix::core::controller
