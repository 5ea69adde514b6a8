#include "core/integration_routes.h"

#include <type_traits>
#include <variant>

#include "core/controller/integrations.h"
#include "core/controller/openclaw.h"

namespace orvix::core {

namespace {

using R = CoreRequest;
using Reply = std::expected<base::Json, std::string>;

// Requests that rewrite the gateway's configuration, install, start or restart its service, or
// run its doctor or the built-in test.
template <typename T>
constexpr bool kChangesTheGateway =
    std::disjunction_v<std::is_same<T, R::ApplyIntegration>, std::is_same<T, R::RepairIntegration>,
                       std::is_same<T, R::RestartIntegration>, std::is_same<T, R::RunIntegrationTest>,
                       std::is_same<T, R::ApplyOpenclawIntegration>, std::is_same<T, R::RepairOpenclawGateway>,
                       std::is_same<T, R::RestartOpenclawGateway>, std::is_same<T, R::RunOpenclawIntegrationTest>>;

}  // namespace

Reply route_integration_request(CoreState& state, RequestCaller caller, const CoreRequest& request) {
  return std::visit(
      [&](const auto& r) -> Reply {
        using T = std::decay_t<decltype(r)>;
        if constexpr (!controller::kIntegrationRequest<T>) {
          return std::unexpected(std::string("not an integration request"));
        } else {
          if constexpr (kChangesTheGateway<T>) {
            if (caller != RequestCaller::MainWindowUi) return std::unexpected(std::string(kMainWindowOnly));
          }
          controller::OpenClawAccess access;
          {
            auto guard = lock_arc(state.controller);
            if (!guard) return std::unexpected(guard.error());
            access = controller::openclaw_access(**guard);
          }
          if constexpr (std::is_same_v<T, R::GetIntegrationStatus>) {
            return controller::get_integration_status(access, r.tool_id);
          } else if constexpr (std::is_same_v<T, R::VerifyIntegration>) {
            return controller::verify_integration(access, r.tool_id);
          } else if constexpr (std::is_same_v<T, R::GetIntegrationBlueprint>) {
            return controller::get_integration_blueprint(access, r.tool_id, r.profile_id);
          } else if constexpr (std::is_same_v<T, R::ApplyIntegration>) {
            return controller::apply_integration(access, r.tool_id, r.profile_id);
          } else if constexpr (std::is_same_v<T, R::RepairIntegration>) {
            return controller::repair_integration(access, r.tool_id);
          } else if constexpr (std::is_same_v<T, R::RestartIntegration>) {
            return controller::restart_integration(r.tool_id);
          } else if constexpr (std::is_same_v<T, R::RunIntegrationTest>) {
            return controller::run_integration_test(access, r.tool_id, r.profile_id);
          } else if constexpr (std::is_same_v<T, R::GetOpenclawIntegrationStatus>) {
            return controller::get_openclaw_integration_status(access);
          } else if constexpr (std::is_same_v<T, R::ApplyOpenclawIntegration>) {
            return controller::apply_openclaw_integration(access, r.engine_mode);
          } else if constexpr (std::is_same_v<T, R::RepairOpenclawGateway>) {
            return controller::repair_openclaw_gateway(access);
          } else if constexpr (std::is_same_v<T, R::RestartOpenclawGateway>) {
            return controller::restart_openclaw_gateway();
          } else {
            static_assert(std::is_same_v<T, R::RunOpenclawIntegrationTest>);
            return controller::run_openclaw_integration_test(access, r.engine_mode);
          }
        }
      },
      request.value);
}

}  // namespace orvix::core
