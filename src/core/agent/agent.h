// The voice agent's records and its three stages: a planner turns a dictated request into an
// AgentPlan, validate_plan checks it against the action policy (validation.h), execute_plan runs
// what the policy allows.
//
// The planner and the desktop actions are not built yet: planning fails with kAgentUnavailable,
// and execution runs no action (blocked ones are reported with their reason, the others fail with
// kAgentActionsUnavailable). The policy check is complete.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_text.h"
#include "core/diagnostics.h"

namespace orvix::core::agent {

inline constexpr const char* kAgentUnavailable = "The voice agent is not available yet.";
inline constexpr const char* kAgentActionsUnavailable = "Desktop actions are not available yet.";

// What the planner is told about the desktop.
struct AgentContext {
  std::optional<std::string> frontmost_app_name;
  std::optional<std::string> frontmost_bundle_id;
  std::optional<std::string> current_working_directory;
  std::optional<std::string> selected_text;
  bool operator==(const AgentContext&) const = default;
};

// Reads {"frontmostAppName", "frontmostBundleId", "currentWorkingDirectory", "selectedText"}: an
// object whose four keys are each absent, null or a string; other keys are ignored.
std::expected<AgentContext, std::string> agent_context_from_json(const base::Json& value);
// The four keys, null for an absent value.
base::Json to_json_value(const AgentContext& context);

// The fields an action may carry besides its type and id; "pid" is a signed 32-bit integer, the
// others are text.
inline constexpr std::string_view kAgentActionFields[] = {"app", "path", "from", "to", "text", "pid", "command", "content"};

// One planned desktop action. `id` is the planner's own identifier, empty when it gave none;
// `params` holds only the fields of kAgentActionFields that are present (never null).
struct AgentAction {
  std::string id;
  std::string type;
  base::Json params = base::Json::object();
  bool operator==(const AgentAction&) const = default;

  // A text field when present.
  std::optional<std::string> text_field(std::string_view key) const;
  std::optional<int32_t> pid() const;
};
// All ten keys ("app", "command", "content", "from", "id", "path", "pid", "text", "to", "type"),
// null for an absent value.
base::Json to_json_value(const AgentAction& action);

// The planner's answer, and the plan a preview sends.
struct AgentPlan {
  std::string summary;
  std::vector<AgentAction> actions;
  bool operator==(const AgentPlan&) const = default;
};

// Reads {"summary": text, "actions": [action objects]}: both required; in each action "type" is a
// required string, the other fields optional (null counts as absent); keys not listed are dropped.
std::expected<AgentPlan, std::string> agent_plan_from_json(const base::Json& value);

enum class AgentRiskLevel { Safe, Risky, Blocked };
// "safe", "risky" or "blocked".
std::string_view as_str(AgentRiskLevel level);

// One action after the policy checks; `blocked_reason` is present exactly when it is blocked.
struct ValidatedAgentAction {
  std::string id;
  AgentAction action;
  AgentRiskLevel risk_level = AgentRiskLevel::Blocked;
  std::optional<std::string> blocked_reason;
  bool operator==(const ValidatedAgentAction&) const = default;
};
// {"action", "blockedReason" (only when present), "id", "riskLevel"}.
base::Json to_json_value(const ValidatedAgentAction& action);

// The plan after the policy checks: what the user sees, and what a pending run keeps (a copy is
// a deep copy).
struct ValidatedAgentPlan {
  std::string summary;
  std::vector<ValidatedAgentAction> actions;
  bool has_risky_actions = false;
  bool has_blocked_actions = false;
  bool operator==(const ValidatedAgentPlan&) const = default;
};
// {"actions", "hasBlockedActions", "hasRiskyActions", "summary"}.
base::Json to_json_value(const ValidatedAgentPlan& plan);

struct AgentActionExecutionResult {
  std::string id;
  std::string type;
  bool ok = false;
  std::optional<std::string> message;
  bool operator==(const AgentActionExecutionResult&) const = default;
};
// {"id", "message" (only when present), "ok", "type"}.
base::Json to_json_value(const AgentActionExecutionResult& result);

struct AgentExecutionReport {
  std::string run_id;
  bool ok = false;
  std::vector<AgentActionExecutionResult> results;
  bool operator==(const AgentExecutionReport&) const = default;
};
// {"ok", "results", "runId"}.
base::Json to_json_value(const AgentExecutionReport& report);

// A planner: the transcript, the desktop context and the extended-actions switch give a plan or
// an error text for the UI. Blocking; must take no lock of the core state.
using AgentPlanner = std::function<std::expected<AgentPlan, std::string>(
    const std::string& transcript, const AgentContext& context, bool extended_actions)>;

// The planner of the coding assistant.
std::expected<AgentPlan, std::string> plan_intent_with_codex(const std::string& transcript, const AgentContext& context,
                                                             bool extended_actions);
// Never fails: an action that breaks the policy stays in its place, blocked with the reason.
ValidatedAgentPlan validate_plan(AgentPlan plan, bool extended_actions);
// Runs the actions in order; blocked ones are only reported. Logs
// "agent action failed id={} type={} error={}" for every action that ran and failed. `ok` is true
// exactly when every result is ok (so for an empty plan).
AgentExecutionReport execute_plan(const std::string& run_id, const ValidatedAgentPlan& plan,
                                  const diagnostics::DiagnosticsLogger& logger);

}  // namespace orvix::core::agent
