// The voice agent's controller operations and the integrations façade.
#include "core/controller/integrations.h"

#include <filesystem>

#include "base/unicode.h"

namespace orvix::core::controller {

namespace {

IntegrationResult unavailable() { return std::unexpected(std::string(kIntegrationsUnavailable)); }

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

IntegrationResult get_integration_status(CoreController&, const std::string&) { return unavailable(); }
IntegrationResult verify_integration(CoreController&, const std::string&) { return unavailable(); }
IntegrationResult repair_integration(CoreController&, const std::string&) { return unavailable(); }
IntegrationResult apply_integration(CoreController&, const std::string&, const std::string&) { return unavailable(); }
IntegrationResult run_integration_test(CoreController&, const std::string&, const std::string&) { return unavailable(); }
IntegrationResult get_integration_blueprint(const std::string&, const std::string&) { return unavailable(); }
IntegrationResult restart_integration(const std::string&) { return unavailable(); }
IntegrationResult get_openclaw_integration_status(CoreController&) { return unavailable(); }
IntegrationResult repair_openclaw_gateway(CoreController&) { return unavailable(); }
IntegrationResult apply_openclaw_integration(CoreController&, const std::string&) { return unavailable(); }
IntegrationResult run_openclaw_integration_test(CoreController&, const std::string&) { return unavailable(); }
IntegrationResult restart_openclaw_gateway() { return unavailable(); }

}  // namespace orvix::core::controller
