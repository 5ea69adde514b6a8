#include "core/agent/agent.h"

namespace orvix::core::agent {

namespace {

std::expected<std::optional<std::string>, std::string> optional_text(const base::Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return std::unexpected(std::string("invalid type for ") + key);
  return std::optional<std::string>(found->get<std::string>());
}

base::Json optional_json(const std::optional<std::string>& text) { return text ? base::Json(*text) : base::Json(nullptr); }

std::string_view risk_text(AgentRisk risk) {
  switch (risk) {
    case AgentRisk::Safe: return "safe";
    case AgentRisk::Risky: return "risky";
    case AgentRisk::Blocked: return "blocked";
  }
  return "blocked";
}

}  // namespace

std::expected<AgentContext, std::string> agent_context_from_json(const base::Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("expected an object"));
  AgentContext context;
  auto name = optional_text(value, "frontmostAppName");
  auto bundle = optional_text(value, "frontmostBundleId");
  auto cwd = optional_text(value, "currentWorkingDirectory");
  auto selected = optional_text(value, "selectedText");
  for (auto* part : {&name, &bundle, &cwd, &selected})
    if (!*part) return std::unexpected(part->error());
  context.frontmost_app_name = *name;
  context.frontmost_bundle_id = *bundle;
  context.current_working_directory = *cwd;
  context.selected_text = *selected;
  return context;
}

base::Json to_json_value(const AgentContext& context) {
  return base::Json{{"frontmostAppName", optional_json(context.frontmost_app_name)},
                    {"frontmostBundleId", optional_json(context.frontmost_bundle_id)},
                    {"currentWorkingDirectory", optional_json(context.current_working_directory)},
                    {"selectedText", optional_json(context.selected_text)}};
}

std::expected<AgentPlan, std::string> agent_plan_from_json(const base::Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("expected an object"));
  auto summary = value.find("summary");
  auto actions = value.find("actions");
  if (summary == value.end() || !summary->is_string()) return std::unexpected(std::string("missing summary"));
  if (actions == value.end() || !actions->is_array()) return std::unexpected(std::string("missing actions"));
  AgentPlan plan;
  plan.summary = summary->get<std::string>();
  for (const auto& item : *actions) {
    if (!item.is_object()) return std::unexpected(std::string("invalid action"));
    auto id = item.find("id");
    auto type = item.find("type");
    if (id == item.end() || !id->is_string() || type == item.end() || !type->is_string())
      return std::unexpected(std::string("invalid action"));
    AgentAction action{id->get<std::string>(), type->get<std::string>(), base::Json::object()};
    for (const auto& [key, param] : item.items())
      if (key != "id" && key != "type") action.params[key] = param;
    plan.actions.push_back(std::move(action));
  }
  return plan;
}

base::Json to_json_value(const ValidatedAgentPlan& plan) {
  base::Json actions = base::Json::array();
  for (const auto& item : plan.actions) {
    base::Json action = item.action.params;
    action["id"] = item.action.id;
    action["type"] = item.action.type;
    action["risk"] = std::string(risk_text(item.risk));
    action["reason"] = optional_json(item.reason);
    actions.push_back(std::move(action));
  }
  return base::Json{{"summary", plan.summary},
                    {"actions", std::move(actions)},
                    {"hasRiskyActions", plan.has_risky_actions},
                    {"hasBlockedActions", plan.has_blocked_actions}};
}

base::Json to_json_value(const AgentExecutionReport& report) {
  base::Json results = base::Json::array();
  for (const auto& result : report.results) {
    results.push_back(base::Json{
        {"id", result.id}, {"type", result.type}, {"ok", result.ok}, {"message", optional_json(result.message)}});
  }
  return base::Json{{"runId", report.run_id}, {"ok", report.ok}, {"results", std::move(results)}};
}

std::expected<AgentPlan, std::string> plan_intent_with_codex(const std::string&, const AgentContext&, bool) {
  return std::unexpected(std::string(kAgentUnavailable));
}

ValidatedAgentPlan validate_plan(AgentPlan plan, bool) {
  // Without the policy rules no action can be judged safe.
  ValidatedAgentPlan validated;
  validated.summary = std::move(plan.summary);
  for (auto& action : plan.actions) {
    validated.actions.push_back({std::move(action), AgentRisk::Blocked, std::string("Action policy unavailable.")});
    validated.has_blocked_actions = true;
  }
  return validated;
}

AgentExecutionReport execute_plan(const std::string& run_id, const ValidatedAgentPlan& plan,
                                  const diagnostics::DiagnosticsLogger&) {
  AgentExecutionReport report{run_id, true, {}};
  for (const auto& item : plan.actions) {
    // Nothing can run yet: blocked actions are reported as such, the others as not run.
    const bool blocked = item.risk == AgentRisk::Blocked;
    report.results.push_back({item.action.id, item.action.type, false,
                              std::string(blocked ? "Blocked by policy." : kAgentUnavailable)});
    report.ok = false;
  }
  return report;
}

}  // namespace orvix::core::agent
