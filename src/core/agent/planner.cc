#include "core/agent/agent.h"

namespace orvix::core::agent {

std::expected<AgentPlan, std::string> plan_intent_with_codex(const std::string&, const AgentContext&, bool) {
  return std::unexpected(std::string(kAgentUnavailable));
}

}  // namespace orvix::core::agent
