// The log lines of the native HUD panel and its file server: straight into the core's log file,
// each line opened, written and closed on its own, every failure ignored.
#pragma once

#include <string_view>

namespace orvix::app::native_hud_log {

// "[<UTC time>] <prefix>: <message>" in orvix.log of the log folder (made when missing).
void append(std::string_view prefix, std::string_view message);

}  // namespace orvix::app::native_hud_log
