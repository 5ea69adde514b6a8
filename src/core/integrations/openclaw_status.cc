#include "core/integrations/openclaw_status.h"

#include "base/unicode.h"
#include "core/integrations/openclaw_audio_config.h"
#include "core/integrations/openclaw_bridge_script.h"

namespace orvix::core::integrations {

namespace fs = std::filesystem;

namespace {

base::Json optional_json(const std::optional<std::string>& value) {
  return value ? base::Json(*value) : base::Json(nullptr);
}

base::Json optional_json(const std::optional<bool>& value) {
  return value ? base::Json(*value) : base::Json(nullptr);
}

}  // namespace

OpenClawStatusInputs gather_openclaw_status_inputs(const fs::path& support_dir, std::string active_provider,
                                                   std::optional<OpenClawVerificationStatus> cached_verification,
                                                   std::optional<base::SystemTime> checked_at) {
  OpenClawStatusInputs inputs;
  inputs.bridge_path = openclaw_bridge_script_path(support_dir);
  inputs.config_path = openclaw_config_path();
  inputs.cli_available = command_available(kOpenClawProgram);
  inputs.bridge_installed = names_regular_file(inputs.bridge_path);
  inputs.config_exists = names_regular_file(inputs.config_path);
  inputs.snapshot = load_openclaw_config_snapshot(false, inputs.config_path);
  inputs.active_provider = std::move(active_provider);
  inputs.cached_verification = std::move(cached_verification);
  inputs.checked_at = checked_at;
  return inputs;
}

base::Json openclaw_integration_status(const OpenClawStatusInputs& inputs) {
  std::optional<OpenClawAudioConfigStatus> wiring;
  if (inputs.snapshot.config) wiring = openclaw_audio_config_status(*inputs.snapshot.config, inputs.bridge_path);
  const bool uses_bridge = wiring && wiring->uses_bridge;

  const bool probed = inputs.cached_verification.has_value();
  const OpenClawVerificationStatus verification = inputs.cached_verification.value_or(OpenClawVerificationStatus{});
  base::Json verification_value = verification_json(verification);
  if (!probed && uses_bridge) {
    // Before any probe the gateway's health is unknown: shown as pending, neither healthy nor in
    // need of repair.
    verification_value["detail"] = kOpenClawVerificationPending;
    verification_value["gatewayOk"] = nullptr;
    verification_value["channelsOk"] = nullptr;
  }
  verification_value["checkedAt"] =
      probed && inputs.checked_at ? base::Json(base::format_rfc3339_millis(*inputs.checked_at)) : base::Json(nullptr);

  return {{"actionError", nullptr},
          {"activeProvider", inputs.active_provider},
          {"activeProviderSupported", inputs.active_provider == "whisper" || inputs.active_provider == "qwen"},
          {"bridgeInstalled", inputs.bridge_installed},
          {"bridgePath", base::utf8_lossy(inputs.bridge_path.string())},
          {"cliAvailable", inputs.cli_available},
          {"configExists", inputs.config_exists},
          {"configPath", base::utf8_lossy(inputs.config_path.string())},
          {"configSource", std::string(config_source_text(inputs.snapshot.source))},
          {"configuredEngineMode", wiring ? optional_json(wiring->engine_mode) : base::Json(nullptr)},
          {"currentScriptPath", wiring ? optional_json(wiring->command) : base::Json(nullptr)},
          {"gatewayReachable", verification.gatewayOk},
          {"repairRecommended", probed && uses_bridge && !(verification.gatewayOk && verification.channelsOk)},
          {"serviceAction", "none"},
          {"serviceLoaded", optional_json(verification.serviceLoaded)},
          {"serviceRunning", optional_json(verification.serviceRunning)},
          {"state", nullptr},
          {"usesOrvixBridge", uses_bridge},
          {"verification", std::move(verification_value)}};
}

}  // namespace orvix::core::integrations
