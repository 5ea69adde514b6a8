// What the insertion worker records of an inserted text.
#include "core/controller/dictation.h"

namespace orvix::core::controller {

void CoreController::record_insert_best_effort(const diagnostics::SharedDiagnosticsRecorder& shared_recorder,
                                               const std::string& text, const diagnostics::DiagnosticsLogger& log) {
  diagnostics::update_recorder(*shared_recorder, [&](diagnostics::DiagnosticsRecorder& r) { r.record_insert(text, log); });
}

}  // namespace orvix::core::controller
