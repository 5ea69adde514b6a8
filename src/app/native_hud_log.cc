#include "app/native_hud_log.h"

#include <fmt/format.h>

#include "base/files.h"
#include "core/diagnostics.h"

namespace orvix::app::native_hud_log {

void append(std::string_view prefix, std::string_view message) {
  try {
    const auto dir = core::diagnostics::log_dir();
    (void)base::create_private_dirs(dir);
    // Without a shared file object each line opens, writes and closes the file, by the rules of
    // the core's log (no link followed, rotation at its size).
    core::diagnostics::DiagnosticsLogger logger;
    logger.path = dir / "orvix.log";
    logger.log(fmt::format("{}: {}", prefix, message));
  } catch (...) {
    // The HUD works without its log.
  }
}

}  // namespace orvix::app::native_hud_log
