// The whole picture of the agent-gateway integration as one JSON record: bridge, configuration,
// its wiring, the speech provider and the last stored verification. It runs no gateway command
// but the availability probe, and never probes the gateway's health itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/json_text.h"
#include "base/time.h"
#include "core/integrations/openclaw_command.h"
#include "core/integrations/openclaw_verification.h"

namespace orvix::core::integrations {

inline constexpr const char* kOpenClawVerificationPending =
    "Live verification pending. Use Refresh Status to probe OpenClaw.";

struct OpenClawStatusInputs {
  std::filesystem::path bridge_path;
  bool bridge_installed = false;
  bool cli_available = false;
  std::filesystem::path config_path;
  bool config_exists = false;
  OpenClawConfigSnapshot snapshot;  // read without asking the gateway
  std::string active_provider;      // "parakeet", "qwen" or "whisper"
  std::optional<OpenClawVerificationStatus> cached_verification;
  std::optional<base::SystemTime> checked_at;  // when the cached verification was taken
};

// Looks at the files, the configuration file and the availability of "openclaw".
OpenClawStatusInputs gather_openclaw_status_inputs(const std::filesystem::path& support_dir,
                                                   std::string active_provider,
                                                   std::optional<OpenClawVerificationStatus> cached_verification,
                                                   std::optional<base::SystemTime> checked_at = std::nullopt);

// The record: "actionError", "activeProvider", "activeProviderSupported", "bridgeInstalled",
// "bridgePath", "cliAvailable", "configExists", "configPath", "configSource",
// "configuredEngineMode", "currentScriptPath", "gatewayReachable", "repairRecommended",
// "serviceAction", "serviceLoaded", "serviceRunning", "state", "usesOrvixBridge", "verification"
// (with "checkedAt", the time of the stored probe, null before any).
// Without a stored probe nothing is claimed about the gateway's health: a wired gateway shows the
// pending detail with its two health flags null (unknown), and no repair is recommended.
base::Json openclaw_integration_status(const OpenClawStatusInputs& inputs);

}  // namespace orvix::core::integrations
