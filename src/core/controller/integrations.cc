// The voice agent's controller operations and the integrations façade.
#include "core/controller/integrations.h"

#include <filesystem>

#include "base/unicode.h"
#include "core/integrations/integration_blueprint.h"
#include "core/integrations/integration_status.h"
#include "core/integrations/openclaw_bridge_script.h"
#include "core/integrations/openclaw_command.h"

namespace orvix::core::controller {

namespace {

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text || base::trim(*text).empty()) return std::nullopt;
  return text;
}

}  // namespace

agent::AgentContext CoreController::agent_default_context() const {
  agent::AgentContext context;
  if (app.workspace) {
    if (auto frontmost = app.workspace->frontmost_app()) {
      context.frontmost_app_name = non_blank(frontmost->name);
      context.frontmost_bundle_id = non_blank(frontmost->bundle_id);
    }
  }
  std::error_code error;
  const auto cwd = std::filesystem::current_path(error);
  if (!error) context.current_working_directory = base::utf8_lossy(cwd.string());
  return context;
}

AgentSettings CoreController::agent_settings() const {
  const settings::AppSettings stored = settings.snapshot();
  return AgentSettings{stored.agent_enabled, stored.agent_confirm_risky, stored.agent_extended_actions_enabled};
}

void CoreController::emit_agent_event(std::string_view type, base::Json payload) const {
  emitter.emit(type, std::move(payload));
}

namespace {

namespace fs = std::filesystem;
namespace oc = integrations;

fs::path bridge_path(const OpenClawAccess& access) { return oc::openclaw_bridge_script_path(access.support_dir); }

base::Json normalized_status(const OpenClawAccess& access, const base::Json& raw) {
  return oc::normalize_openclaw_status(raw, oc::openclaw_config_path(), bridge_path(access));
}

}  // namespace

IntegrationResult get_integration_status(const OpenClawAccess& access, const std::string& tool_id) {
  if (auto tool = oc::normalize_tool_id(tool_id); !tool) return std::unexpected(tool.error());
  return normalized_status(access, get_openclaw_integration_status(access));
}

IntegrationResult verify_integration(const OpenClawAccess& access, const std::string& tool_id) {
  if (auto tool = oc::normalize_tool_id(tool_id); !tool) return std::unexpected(tool.error());
  return normalized_status(access, verify_openclaw_integration(access));
}

IntegrationResult get_integration_blueprint(const OpenClawAccess& access, const std::string& tool_id,
                                            const std::string& profile_id) {
  if (auto tool = oc::normalize_tool_id(tool_id); !tool) return std::unexpected(tool.error());
  return oc::build_openclaw_blueprint(oc::normalize_openclaw_profile_id(profile_id), bridge_path(access),
                                      oc::openclaw_config_path());
}

IntegrationResult apply_integration(const OpenClawAccess& access, const std::string& tool_id,
                                    const std::string& profile_id) {
  if (auto tool = oc::normalize_tool_id(tool_id); !tool) return std::unexpected(tool.error());
  auto applied = apply_openclaw_integration(access, oc::normalize_openclaw_profile_id(profile_id));
  if (!applied) return applied;
  return normalized_status(access, *applied);
}

IntegrationResult repair_integration(const OpenClawAccess& access, const std::string& tool_id) {
  if (auto tool = oc::normalize_tool_id(tool_id); !tool) return std::unexpected(tool.error());
  auto repaired = repair_openclaw_gateway(access);
  if (!repaired) return repaired;
  return normalized_status(access, *repaired);
}

IntegrationResult restart_integration(const std::string& tool_id) {
  if (auto tool = oc::normalize_tool_id(tool_id); !tool) return std::unexpected(tool.error());
  return restart_openclaw_gateway();
}

IntegrationResult run_integration_test(const OpenClawAccess& access, const std::string& tool_id,
                                       const std::string& profile_id) {
  if (auto tool = oc::normalize_tool_id(tool_id); !tool) return std::unexpected(tool.error());
  const std::string profile = oc::normalize_openclaw_profile_id(profile_id);
  auto tested = run_openclaw_integration_test(access, profile);
  if (!tested) return tested;
  return oc::normalize_openclaw_test_result(*tested, profile, bridge_path(access));
}

}  // namespace orvix::core::controller
