// The voice agent's records and its three stages: the planner turns a dictated request into an
// AgentPlan (planner.h), validate_plan checks it against the action policy (validation.h), and
// execute_plan runs what the policy allows over the desktop's actions (execution.h).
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

// What the planner is told about the desktop.
struct AgentContext {
  std::optional<std::string> frontmost_app_name;
  std::optional<std::string> frontmost_bundle_id;
  std::optional<std::string> current_working_directory;
  std::optional<std::string> selected_text;
  bool operator==(const AgentContext&) const = default;
};

// One planned desktop action; every field but `type` may be absent.
struct AgentAction {
  std::string type;
  std::optional<std::string> id;
  std::optional<std::string> app;
  std::optional<std::string> path;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> text;
  std::optional<int32_t> pid;
  std::optional<std::string> command;
  std::optional<std::string> content;
  bool operator==(const AgentAction&) const = default;
};

// The planner's answer, and the plan a preview sends.
struct AgentPlan {
  std::string summary;
  std::vector<AgentAction> actions;
  bool operator==(const AgentPlan&) const = default;
};

// Readers. Unknown keys are ignored at every level; a key given twice in one object, a missing
// required key and a value of the wrong kind are refused with the reader's description
// ("missing field `type`", "duplicate field `actions`", "invalid type: floating point `3.5`,
// expected i32", ...). Read from text, the description ends with " at line {} column {}".
//
// {"summary": text, "actions": [action]}, each action {"type": text, the other fields optional
// or null; "pid" an integer that fits in 32 signed bits}. The text holds exactly one object,
// white space around it allowed.
std::expected<AgentPlan, std::string> agent_plan_from_text(std::string_view text);
std::expected<AgentPlan, std::string> agent_plan_from_json(const base::Json& value);
// {"frontmostAppName", "frontmostBundleId", "currentWorkingDirectory", "selectedText"}: each
// absent, null or text.
std::expected<AgentContext, std::string> agent_context_from_json(const base::Json& value);

// Writers: objects with their keys in ascending order.
// The four keys, null for an absent value.
base::Json to_json_value(const AgentContext& context);
// The four keys in the order frontmostAppName, frontmostBundleId, currentWorkingDirectory,
// selectedText, no white space: the form the planner's prompt quotes.
std::string to_compact_json_text(const AgentContext& context);
// All ten keys ("app", "command", "content", "from", "id", "path", "pid", "text", "to", "type"),
// null for an absent value.
base::Json to_json_value(const AgentAction& action);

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

}  // namespace orvix::core::agent
