#include "core/agent/agent.h"

#include <fmt/format.h>

#include <limits>
#include <utility>

namespace orvix::core::agent {

namespace {

using base::Json;

std::expected<std::optional<std::string>, std::string> optional_text(const Json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return std::unexpected(fmt::format("invalid type for {}", key));
  return std::optional<std::string>(found->get<std::string>());
}

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

bool is_int32(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  if (value.is_number_integer()) {
    const int64_t n = value.get<int64_t>();
    return n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max();
  }
  return false;
}

std::expected<AgentAction, std::string> agent_action_from_json(const Json& item) {
  if (!item.is_object()) return std::unexpected(std::string("invalid type for struct AgentAction"));
  auto type = item.find("type");
  if (type == item.end()) return std::unexpected(std::string("missing field `type`"));
  if (!type->is_string()) return std::unexpected(std::string("invalid type for type"));
  auto id = optional_text(item, "id");
  if (!id) return std::unexpected(id.error());
  AgentAction action{id->value_or(std::string()), type->get<std::string>(), Json::object()};
  for (std::string_view key : kAgentActionFields) {
    auto found = item.find(key);
    if (found == item.end() || found->is_null()) continue;
    if (key == "pid") {
      if (!is_int32(*found)) return std::unexpected(std::string("invalid type for pid"));
      action.params[std::string(key)] = found->get<int32_t>();
    } else {
      if (!found->is_string()) return std::unexpected(fmt::format("invalid type for {}", key));
      action.params[std::string(key)] = *found;
    }
  }
  return action;
}

}  // namespace

std::expected<AgentContext, std::string> agent_context_from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("invalid type for struct AgentContext"));
  auto name = optional_text(value, "frontmostAppName");
  auto bundle = optional_text(value, "frontmostBundleId");
  auto cwd = optional_text(value, "currentWorkingDirectory");
  auto selected = optional_text(value, "selectedText");
  for (auto* part : {&name, &bundle, &cwd, &selected})
    if (!*part) return std::unexpected(part->error());
  return AgentContext{*name, *bundle, *cwd, *selected};
}

Json to_json_value(const AgentContext& context) {
  return Json{{"frontmostAppName", optional_json(context.frontmost_app_name)},
              {"frontmostBundleId", optional_json(context.frontmost_bundle_id)},
              {"currentWorkingDirectory", optional_json(context.current_working_directory)},
              {"selectedText", optional_json(context.selected_text)}};
}

std::optional<std::string> AgentAction::text_field(std::string_view key) const {
  auto found = params.find(key);
  if (found == params.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<int32_t> AgentAction::pid() const {
  auto found = params.find("pid");
  if (found == params.end() || !is_int32(*found)) return std::nullopt;
  return found->get<int32_t>();
}

Json to_json_value(const AgentAction& action) {
  Json out = Json::object();
  for (std::string_view key : kAgentActionFields) {
    auto found = action.params.find(key);
    out[std::string(key)] = found == action.params.end() ? Json(nullptr) : *found;
  }
  // The record keeps no difference between an empty id and none.
  out["id"] = action.id.empty() ? Json(nullptr) : Json(action.id);
  out["type"] = action.type;
  return out;
}

std::expected<AgentPlan, std::string> agent_plan_from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("invalid type for struct AgentPlan"));
  auto summary = value.find("summary");
  auto actions = value.find("actions");
  if (summary == value.end()) return std::unexpected(std::string("missing field `summary`"));
  if (!summary->is_string()) return std::unexpected(std::string("invalid type for summary"));
  if (actions == value.end()) return std::unexpected(std::string("missing field `actions`"));
  if (!actions->is_array()) return std::unexpected(std::string("invalid type for actions"));
  AgentPlan plan;
  plan.summary = summary->get<std::string>();
  for (const auto& item : *actions) {
    auto action = agent_action_from_json(item);
    if (!action) return std::unexpected(action.error());
    plan.actions.push_back(std::move(*action));
  }
  return plan;
}

std::string_view as_str(AgentRiskLevel level) {
  switch (level) {
    case AgentRiskLevel::Safe: return "safe";
    case AgentRiskLevel::Risky: return "risky";
    case AgentRiskLevel::Blocked: return "blocked";
  }
  return "blocked";
}

Json to_json_value(const ValidatedAgentAction& action) {
  Json out{{"action", to_json_value(action.action)}, {"id", action.id}, {"riskLevel", std::string(as_str(action.risk_level))}};
  if (action.blocked_reason) out["blockedReason"] = *action.blocked_reason;
  return out;
}

Json to_json_value(const ValidatedAgentPlan& plan) {
  Json actions = Json::array();
  for (const auto& action : plan.actions) actions.push_back(to_json_value(action));
  return Json{{"actions", std::move(actions)},
              {"hasBlockedActions", plan.has_blocked_actions},
              {"hasRiskyActions", plan.has_risky_actions},
              {"summary", plan.summary}};
}

Json to_json_value(const AgentActionExecutionResult& result) {
  Json out{{"id", result.id}, {"ok", result.ok}, {"type", result.type}};
  if (result.message) out["message"] = *result.message;
  return out;
}

Json to_json_value(const AgentExecutionReport& report) {
  Json results = Json::array();
  for (const auto& result : report.results) results.push_back(to_json_value(result));
  return Json{{"ok", report.ok}, {"results", std::move(results)}, {"runId", report.run_id}};
}

}  // namespace orvix::core::agent
