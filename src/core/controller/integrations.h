// The integrations façade of the UI: the coding-assistant tools and the agent gateway.
//
// The integrations are not built yet: every operation fails with kIntegrationsUnavailable.
#pragma once

#include <expected>
#include <string>

#include "base/json_text.h"
#include "core/controller/controller.h"

namespace orvix::core::controller {

inline constexpr const char* kIntegrationsUnavailable = "Integrations are not available yet.";

using IntegrationResult = std::expected<base::Json, std::string>;

IntegrationResult get_integration_status(CoreController& controller, const std::string& tool_id);
IntegrationResult verify_integration(CoreController& controller, const std::string& tool_id);
IntegrationResult repair_integration(CoreController& controller, const std::string& tool_id);
IntegrationResult apply_integration(CoreController& controller, const std::string& tool_id, const std::string& profile_id);
IntegrationResult run_integration_test(CoreController& controller, const std::string& tool_id,
                                       const std::string& profile_id);
IntegrationResult get_integration_blueprint(const std::string& tool_id, const std::string& profile_id);
IntegrationResult restart_integration(const std::string& tool_id);
IntegrationResult get_openclaw_integration_status(CoreController& controller);
IntegrationResult repair_openclaw_gateway(CoreController& controller);
IntegrationResult apply_openclaw_integration(CoreController& controller, const std::string& engine_mode);
IntegrationResult run_openclaw_integration_test(CoreController& controller, const std::string& engine_mode);
IntegrationResult restart_openclaw_gateway();

}  // namespace orvix::core::controller
