// Diagnostics helpers beside the controller's diagnostics operations.
//
// The snapshot, the speech-to-text check and the self-check are assembled from what the
// controller holds; the plain-text report, the request-file poller and the update check are not
// built yet (copy_diagnostics copies the snapshot's JSON text; the poller does not start).
#pragma once

#include <expected>
#include <string>

#include "core/status.h"
#include "platform/platform.h"

namespace orvix::core::controller {

// The operating system's version text; "unknown" when the system does not tell.
std::string os_version(const platform::Platform& app);
// Writes the snapshot's text form to "diagnostics.json" in the application data directory.
std::expected<void, std::string> write_snapshot(const diagnostics::DiagnosticsSnapshot& snapshot);

}  // namespace orvix::core::controller
