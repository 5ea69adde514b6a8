// The tray menu's input.
#pragma once

#include <optional>
#include <string>

namespace orvix::core::controller {

struct TrayStateSnapshot {
  std::optional<std::string> pending_update_version;  // an installed update waiting for a restart
  bool setup_complete = false;                        // the stored onboarding_completed
  bool dictation_active = false;                      // listening, processing or correcting
  bool operator==(const TrayStateSnapshot&) const = default;
};

}  // namespace orvix::core::controller
