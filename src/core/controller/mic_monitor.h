// The controller side of the settings screen's microphone test: the level monitor switched on and
// off, its levels going to the diagnostics recorder and out as "mic_level" events. Both run with
// the controller mutex held.
#pragma once

#include "core/controller/controller.h"

namespace orvix::core::controller {

// Stops a running monitor; otherwise starts it (made on first use and kept), reporting a failed
// start as the "error" event {"message": "Mic monitor failed: {}"}.
void toggle_mic_monitor(CoreController& controller);
// Stops the monitor when it runs, so that the test never records during a dictation; emits
// "mic_level" {level 0, peak 0} once.
void stop_mic_monitor_if_running(CoreController& controller);

}  // namespace orvix::core::controller
