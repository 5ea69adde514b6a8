#include <fmt/format.h>

#include "core/agent/agent.h"

namespace orvix::core::agent {

AgentExecutionReport execute_plan(const std::string& run_id, const ValidatedAgentPlan& plan,
                                  const diagnostics::DiagnosticsLogger& logger) {
  AgentExecutionReport report{run_id, true, {}};
  for (const auto& item : plan.actions) {
    AgentActionExecutionResult result{item.id, item.action.type, false, std::nullopt};
    if (item.blocked_reason) {
      result.message = item.blocked_reason;
    } else {
      // No desktop action can run yet: each allowed one fails as not available.
      result.message = std::string(kAgentActionsUnavailable);
      logger.log(fmt::format("agent action failed id={} type={} error={}", item.id, item.action.type, *result.message));
    }
    report.ok = report.ok && result.ok;
    report.results.push_back(std::move(result));
  }
  return report;
}

}  // namespace orvix::core::agent
