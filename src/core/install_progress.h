// The progress callback an install job hands to an installer: each fraction the installer reports
// is clamped, recorded in the provider's install-status table and sent to the UI as one event.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/event_emitter.h"
#include "core/install_status.h"

namespace orvix::core {

using InstallProgressCallback = std::function<void(double fraction)>;

// The fraction limited to 0..1; NaN stays NaN.
double clamp_install_progress(double fraction);
// The clamped fraction as a whole percentage, halves away from zero, in the shortest form: "42",
// "13" for 0.125, "NaN".
std::string install_progress_percent(double clamped);
// "{stage} {percent}%", e.g. "model 42%".
std::string install_progress_message(std::string_view stage, double clamped);

// For each call: clamps, builds the message, records it as the model's job under the table's
// mutex (skipped when it is poisoned), releases the mutex, then emits `event_type` with
// install_progress_payload. Nothing here waits for the UI.
// A download reports after every piece it reads (about a hundred thousand for a large model),
// which would flood the page with events it cannot draw; so the event goes out only when the
// fraction has moved by kInstallProgressEventStep or more since the last one sent, or is 0, 1 or
// not a number and not the value last sent. The table is updated on every call.
inline constexpr double kInstallProgressEventStep = 0.001;
InstallProgressCallback install_progress_callback(EventEmitterHandle emitter, std::string model_id,
                                                  SharedInstallStatus table, std::string stage,
                                                  std::string event_type);

}  // namespace orvix::core
