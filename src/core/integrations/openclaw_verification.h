// Whether the agent gateway is healthy right now: one probe runs its gateway and channel status
// commands; the wait repeats the probe until both are healthy.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/json_text.h"

namespace orvix::core::integrations {

struct OpenClawVerificationStatus {
  std::optional<std::string> detail = std::nullopt;  // the complaints, full sentences joined by one space
  bool gatewayOk = false;
  bool channelsOk = false;
  bool defaultAccountRunning = false;
  bool tesselAccountRunning = false;
  std::optional<bool> serviceLoaded = std::nullopt;
  std::optional<bool> serviceRunning = std::nullopt;
  bool operator==(const OpenClawVerificationStatus&) const = default;
};

inline constexpr int kOpenClawVerificationAttempts = 20;
inline constexpr std::chrono::milliseconds kOpenClawVerificationPause{500};

// The probe over the two answers ("gateway status --json", "channels status --probe --json"); a
// missing answer is a command that failed or printed no JSON.
OpenClawVerificationStatus verification_from_answers(const std::optional<base::Json>& gateway_status,
                                                     const std::optional<base::Json>& channels_status);

// One probe; runs nothing and gives the all-negative value when the program is not available.
OpenClawVerificationStatus collect_openclaw_verification(bool cli_available);

// Probes up to kOpenClawVerificationAttempts times, pausing between probes, until one is healthy;
// the last probe. The probe and the pause are parameters so the walk can be shown without waiting.
OpenClawVerificationStatus wait_for_openclaw_verification(
    const std::function<OpenClawVerificationStatus()>& probe,
    const std::function<void(std::chrono::milliseconds)>& pause);
// The same with the real probe and sleep; all-negative at once when "openclaw" is not found.
OpenClawVerificationStatus wait_for_openclaw_verification();

// {"channelsOk", "defaultAccountRunning", "detail", "gatewayOk", "serviceLoaded", "serviceRunning",
// "tesselAccountRunning"}, absent values as null.
base::Json verification_json(const OpenClawVerificationStatus& status);

}  // namespace orvix::core::integrations
