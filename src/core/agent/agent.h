// The voice agent's plans of desktop actions: planning through the coding assistant, the policy
// check and the execution.
//
// The planner, the policy rules and the desktop actions are not built yet: planning fails with
// kAgentUnavailable, every action of a plan is blocked by the check, and execution only reports
// the blocked actions.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "core/diagnostics.h"

namespace orvix::core::agent {

inline constexpr const char* kAgentUnavailable = "The voice agent is not available yet.";

struct AgentContext {
  std::optional<std::string> frontmost_app_name;
  std::optional<std::string> frontmost_bundle_id;
  std::optional<std::string> current_working_directory;
  std::optional<std::string> selected_text;
  bool operator==(const AgentContext&) const = default;
};

// Reads {"frontmostAppName", "frontmostBundleId", "currentWorkingDirectory", "selectedText"}: an
// object whose known keys are absent, null or strings; the error text names the problem.
std::expected<AgentContext, std::string> agent_context_from_json(const base::Json& value);
base::Json to_json_value(const AgentContext& context);

// One planned action: its id, its type and the type's own parameters.
struct AgentAction {
  std::string id;
  std::string type;
  base::Json params = base::Json::object();
  bool operator==(const AgentAction&) const = default;
};

struct AgentPlan {
  std::string summary;
  std::vector<AgentAction> actions;
  bool operator==(const AgentPlan&) const = default;
};

// Reads {"summary": text, "actions": [{"id", "type", ...params}]}.
std::expected<AgentPlan, std::string> agent_plan_from_json(const base::Json& value);

enum class AgentRisk { Safe, Risky, Blocked };

struct ValidatedAgentAction {
  AgentAction action;
  AgentRisk risk = AgentRisk::Blocked;
  std::optional<std::string> reason;
  bool operator==(const ValidatedAgentAction&) const = default;
};

struct ValidatedAgentPlan {
  std::string summary;
  std::vector<ValidatedAgentAction> actions;
  bool has_risky_actions = false;
  bool has_blocked_actions = false;
  bool operator==(const ValidatedAgentPlan&) const = default;
};
base::Json to_json_value(const ValidatedAgentPlan& plan);

struct AgentActionResult {
  std::string id;
  std::string type;
  bool ok = false;
  std::optional<std::string> message;
  bool operator==(const AgentActionResult&) const = default;
};

struct AgentExecutionReport {
  std::string run_id;
  bool ok = false;
  std::vector<AgentActionResult> results;
  bool operator==(const AgentExecutionReport&) const = default;
};
base::Json to_json_value(const AgentExecutionReport& report);

// Blocking; takes no lock of the core state.
std::expected<AgentPlan, std::string> plan_intent_with_codex(const std::string& transcript, const AgentContext& context,
                                                             bool extended_actions);
ValidatedAgentPlan validate_plan(AgentPlan plan, bool extended_actions);
AgentExecutionReport execute_plan(const std::string& run_id, const ValidatedAgentPlan& plan,
                                  const diagnostics::DiagnosticsLogger& logger);

}  // namespace orvix::core::agent
