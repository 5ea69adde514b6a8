#include "core/integrations/integration_status.h"

#include "base/unicode.h"

namespace orvix::core::integrations {

namespace {

bool bool_member(const base::Json& object, const char* key, bool fallback) {
  const base::Json value = json_member_or(object, key, nullptr);
  return value.is_boolean() ? value.get<bool>() : fallback;
}

std::string_view engine_name(std::string_view provider) {
  if (provider == "parakeet") return "Parakeet";
  if (provider == "qwen") return "Qwen3 ASR";
  return "Whisper";
}

}  // namespace

base::Json json_member_or(const base::Json& object, const char* key, base::Json fallback) {
  if (!object.is_object()) return fallback;
  auto found = object.find(key);
  return found == object.end() ? fallback : *found;
}

std::expected<std::string, std::string> normalize_tool_id(std::string_view tool_id) {
  if (base::ascii_lower(base::trim(tool_id)) == kOpenClawToolId) return std::string(kOpenClawToolId);
  return std::unexpected("Unsupported integration tool: " + std::string(tool_id));
}

std::string normalize_openclaw_profile_id(std::string_view profile_id) {
  const std::string id = base::ascii_lower(base::trim(profile_id));
  return id == "whisper" || id == "qwen" ? id : std::string("active");
}

std::string openclaw_connection_state(bool cli_available, bool uses_bridge, bool probed, bool gateway_ok,
                                      bool channels_ok) {
  if (!cli_available) return "not_installed";
  if (uses_bridge && !probed) return "unverified";
  if (uses_bridge) return gateway_ok && channels_ok ? "connected" : "needs_repair";
  return "ready";
}

base::Json openclaw_integration_profiles(std::string_view active_provider, bool active_provider_supported) {
  const std::string active_description =
      active_provider_supported
          ? "Follow the active Orvix engine. Right now that is " + std::string(engine_name(active_provider)) + "."
          : "The active Orvix engine is Parakeet. For one-click setup right now, choose Force Whisper or Force Qwen.";
  return base::Json::array(
      {{{"id", "active"},
        {"label", "Use active Orvix engine"},
        {"description", active_description},
        {"available", active_provider_supported},
        {"blockedReason", active_provider_supported
                              ? base::Json(nullptr)
                              : base::Json("Parakeet is not yet supported by the one-click OpenClaw bridge.")}},
       {{"id", "qwen"},
        {"label", "Force Qwen"},
        {"description", "Require the managed Qwen runtime. Use this when you want the same Qwen path every time."},
        {"available", true},
        {"blockedReason", nullptr}},
       {{"id", "whisper"},
        {"label", "Force Whisper"},
        {"description", "Force Whisper and ignore the active engine in Orvix."},
        {"available", true},
        {"blockedReason", nullptr}}});
}

base::Json normalize_openclaw_status(const base::Json& raw, const std::filesystem::path& config_path,
                                                 const std::filesystem::path& bridge_path) {
  const base::Json verification = json_member_or(raw, "verification", base::Json::object());
  const bool gateway_ok = bool_member(verification, "gatewayOk", false);
  const bool channels_ok = bool_member(verification, "channelsOk", false);
  // The status record shows the health of a gateway that no probe has looked at as null (unknown).
  const bool probed = !(verification.is_object() && verification.contains("gatewayOk") &&
                        verification["gatewayOk"].is_null());
  const bool cli_available = bool_member(raw, "cliAvailable", false);
  const bool uses_bridge = bool_member(raw, "usesOrvixBridge", false);
  const bool supported = bool_member(raw, "activeProviderSupported", true);
  const base::Json provider_value = json_member_or(raw, "activeProvider", nullptr);
  const std::string provider = provider_value.is_string() ? provider_value.get<std::string>() : std::string("whisper");

  return {{"toolId", kOpenClawToolId},
          {"displayName", kOpenClawDisplayName},
          {"connectionState", openclaw_connection_state(cli_available, uses_bridge, probed, gateway_ok, channels_ok)},
          {"actionState", json_member_or(raw, "state", nullptr)},
          {"configPath", json_member_or(raw, "configPath", base::utf8_lossy(config_path.string()))},
          {"configExists", json_member_or(raw, "configExists", false)},
          {"cliAvailable", cli_available},
          {"bridgePath", json_member_or(raw, "bridgePath", base::utf8_lossy(bridge_path.string()))},
          {"bridgeInstalled", json_member_or(raw, "bridgeInstalled", false)},
          {"configSource", json_member_or(raw, "configSource", "none")},
          {"usesManagedBridge", uses_bridge},
          {"selectedProfileId", json_member_or(raw, "configuredEngineMode", nullptr)},
          {"activeProvider", provider},
          {"activeProviderSupported", supported},
          {"service",
           {{"loaded", json_member_or(raw, "serviceLoaded", nullptr)},
            {"running", json_member_or(raw, "serviceRunning", nullptr)},
            {"lastAction", json_member_or(raw, "serviceAction", "none")}}},
          {"verification",
           {{"ok", gateway_ok && channels_ok},
            {"detail", json_member_or(verification, "detail", nullptr)},
            {"checkedAt", json_member_or(verification, "checkedAt", nullptr)},
            {"checks",
             {{"gatewayOk", json_member_or(verification, "gatewayOk", false)},
              {"channelsOk", json_member_or(verification, "channelsOk", false)},
              {"serviceLoaded", json_member_or(verification, "serviceLoaded", nullptr)},
              {"serviceRunning", json_member_or(verification, "serviceRunning", nullptr)},
              {"defaultAccountRunning", json_member_or(verification, "defaultAccountRunning", nullptr)},
              {"tesselAccountRunning", json_member_or(verification, "tesselAccountRunning", nullptr)}}}}},
          {"profiles", openclaw_integration_profiles(provider, supported)},
          {"details",
           {{"openClaw",
             {{"telegramAccounts",
               {{"defaultRunning", json_member_or(verification, "defaultAccountRunning", nullptr)},
                {"tesselRunning", json_member_or(verification, "tesselAccountRunning", nullptr)}}},
              {"currentScriptPath", json_member_or(raw, "currentScriptPath", nullptr)}}}}}};
}

}  // namespace orvix::core::integrations
