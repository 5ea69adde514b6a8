// The integrations façade of the UI: tool-keyed requests ("toolId", "profileId") in front of the
// agent gateway's own operations (openclaw.h), with their records reshaped into the integration
// status, blueprint and test result the UI reads. The only tool is "openclaw"; any other id fails
// with "Unsupported integration tool: {id}" before anything runs.
#pragma once

#include <expected>
#include <string>
#include <type_traits>

#include "base/json_text.h"
#include "core/controller/controller.h"
#include "core/controller/openclaw.h"

namespace orvix::core::controller {

using IntegrationResult = std::expected<base::Json, std::string>;

// The integration and gateway requests: the router serves them with the controller mutex released
// (core/integration_routes.h), never the dispatcher.
template <typename T>
inline constexpr bool kIntegrationRequest = std::disjunction_v<
    std::is_same<T, CoreRequest::GetIntegrationStatus>, std::is_same<T, CoreRequest::VerifyIntegration>,
    std::is_same<T, CoreRequest::GetIntegrationBlueprint>, std::is_same<T, CoreRequest::ApplyIntegration>,
    std::is_same<T, CoreRequest::RepairIntegration>, std::is_same<T, CoreRequest::RestartIntegration>,
    std::is_same<T, CoreRequest::RunIntegrationTest>, std::is_same<T, CoreRequest::GetOpenclawIntegrationStatus>,
    std::is_same<T, CoreRequest::ApplyOpenclawIntegration>, std::is_same<T, CoreRequest::RepairOpenclawGateway>,
    std::is_same<T, CoreRequest::RestartOpenclawGateway>, std::is_same<T, CoreRequest::RunOpenclawIntegrationTest>>;
inline constexpr const char* kIntegrationRequestsElsewhere = "integration requests must be handled by CoreState";

IntegrationResult get_integration_status(const OpenClawAccess& access, const std::string& tool_id);
IntegrationResult verify_integration(const OpenClawAccess& access, const std::string& tool_id);
IntegrationResult get_integration_blueprint(const OpenClawAccess& access, const std::string& tool_id,
                                            const std::string& profile_id);
IntegrationResult apply_integration(const OpenClawAccess& access, const std::string& tool_id,
                                    const std::string& profile_id);
IntegrationResult repair_integration(const OpenClawAccess& access, const std::string& tool_id);
IntegrationResult restart_integration(const std::string& tool_id);
IntegrationResult run_integration_test(const OpenClawAccess& access, const std::string& tool_id,
                                       const std::string& profile_id);

}  // namespace orvix::core::controller
