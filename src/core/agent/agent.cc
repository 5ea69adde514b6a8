#include "core/agent/agent.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <utility>

#include "base/json_reader.h"

namespace orvix::core::agent {

namespace {

using base::Json;
using base::JsonReader;
using Kind = JsonReader::Kind;

// The reader's own errors end in " (at byte N)"; the records' readers tell the place as a line
// and a column (both from 1, the column counted in bytes).
std::string with_position(std::string_view error, std::string_view text) {
  constexpr std::string_view kMarker = " (at byte ";
  const size_t marker = error.rfind(kMarker);
  if (marker == std::string_view::npos || !error.ends_with(')')) return std::string(error);
  size_t offset = 0;
  const std::string_view digits = error.substr(marker + kMarker.size(), error.size() - marker - kMarker.size() - 1);
  if (std::from_chars(digits.data(), digits.data() + digits.size(), offset).ec != std::errc()) return std::string(error);
  offset = std::min(offset, text.size());
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return fmt::format("{} at line {} column {}", error.substr(0, marker), line, column);
}

std::string without_position(std::string_view error) {
  const size_t marker = error.rfind(" (at byte ");
  return std::string(marker == std::string_view::npos ? error : error.substr(0, marker));
}

// What a value of the wrong kind is called in a type error; reads past it.
std::string unexpected_value(JsonReader& reader) {
  switch (reader.peek()) {
    case Kind::string: {
      std::string text;
      if (!reader.read_string(text)) return {};
      return fmt::format("string {}", base::json_quote(text));
    }
    case Kind::number: {
      JsonReader::Number number;
      if (!reader.read_number(number)) return {};
      switch (number.kind) {
        case JsonReader::Number::Kind::integer: return fmt::format("integer `{}`", number.integer);
        case JsonReader::Number::Kind::unsigned_integer: return fmt::format("integer `{}`", number.unsigned_integer);
        case JsonReader::Number::Kind::floating: return fmt::format("floating point `{}`", number.floating);
      }
      return {};
    }
    case Kind::boolean: {
      bool value = false;
      if (!reader.read_bool(value)) return {};
      return fmt::format("boolean `{}`", value);
    }
    case Kind::null:
      (void)reader.read_null();
      return "null";
    case Kind::object:
      (void)reader.skip_value();
      return "map";
    case Kind::array:
      (void)reader.skip_value();
      return "sequence";
    case Kind::invalid:
      return {};
  }
  return {};
}

bool type_error(JsonReader& reader, std::string_view expected) {
  const std::string found = unexpected_value(reader);
  if (reader.failed()) return false;
  return reader.fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

bool read_text(JsonReader& reader, std::string& out) {
  if (reader.peek() != Kind::string) return reader.failed() ? false : type_error(reader, "a string");
  return reader.read_string(out);
}

bool read_optional_text(JsonReader& reader, std::optional<std::string>& out) {
  if (reader.peek() == Kind::null) {
    out.reset();
    return reader.read_null();
  }
  std::string text;
  if (!read_text(reader, text)) return false;
  out = std::move(text);
  return true;
}

bool read_optional_i32(JsonReader& reader, std::optional<int32_t>& out) {
  const Kind kind = reader.peek();
  if (kind == Kind::null) {
    out.reset();
    return reader.read_null();
  }
  if (kind != Kind::number) return reader.failed() ? false : type_error(reader, "i32");
  JsonReader::Number number;
  if (!reader.read_number(number)) return false;
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  switch (number.kind) {
    case JsonReader::Number::Kind::integer:
      if (number.integer < kMin) return reader.fail(fmt::format("invalid value: integer `{}`, expected i32", number.integer));
      out = static_cast<int32_t>(number.integer);
      return true;
    case JsonReader::Number::Kind::unsigned_integer:
      if (number.unsigned_integer > static_cast<uint64_t>(kMax))
        return reader.fail(fmt::format("invalid value: integer `{}`, expected i32", number.unsigned_integer));
      out = static_cast<int32_t>(number.unsigned_integer);
      return true;
    case JsonReader::Number::Kind::floating:
      return reader.fail(fmt::format("invalid type: floating point `{}`, expected i32", number.floating));
  }
  return false;
}

bool begin_struct(JsonReader& reader, std::string_view name) {
  if (reader.peek() != Kind::object) return reader.failed() ? false : type_error(reader, fmt::format("struct {}", name));
  return reader.begin_object();
}

bool read_action(JsonReader& reader, AgentAction& action) {
  if (!begin_struct(reader, "AgentAction")) return false;
  bool has_type = false;
  std::string key;
  while (reader.next_member(key)) {
    bool ok = true;
    if (key == "type") {
      ok = read_text(reader, action.type);
      has_type = true;
    } else if (key == "id") {
      ok = read_optional_text(reader, action.id);
    } else if (key == "app") {
      ok = read_optional_text(reader, action.app);
    } else if (key == "path") {
      ok = read_optional_text(reader, action.path);
    } else if (key == "from") {
      ok = read_optional_text(reader, action.from);
    } else if (key == "to") {
      ok = read_optional_text(reader, action.to);
    } else if (key == "text") {
      ok = read_optional_text(reader, action.text);
    } else if (key == "pid") {
      ok = read_optional_i32(reader, action.pid);
    } else if (key == "command") {
      ok = read_optional_text(reader, action.command);
    } else if (key == "content") {
      ok = read_optional_text(reader, action.content);
    } else {
      ok = reader.skip_value();
    }
    if (!ok) return false;
  }
  if (reader.failed()) return false;
  if (!has_type) return reader.fail("missing field `type`");
  return true;
}

bool read_plan(JsonReader& reader, AgentPlan& plan) {
  if (!begin_struct(reader, "AgentPlan")) return false;
  bool has_summary = false;
  bool has_actions = false;
  std::string key;
  while (reader.next_member(key)) {
    if (key == "summary") {
      if (!read_text(reader, plan.summary)) return false;
      has_summary = true;
    } else if (key == "actions") {
      if (reader.peek() != Kind::array) return reader.failed() ? false : type_error(reader, "a sequence");
      if (!reader.begin_array()) return false;
      plan.actions.clear();
      while (reader.next_element()) {
        AgentAction action;
        if (!read_action(reader, action)) return false;
        plan.actions.push_back(std::move(action));
      }
      if (reader.failed()) return false;
      has_actions = true;
    } else if (!reader.skip_value()) {
      return false;
    }
  }
  if (reader.failed()) return false;
  if (!has_summary) return reader.fail("missing field `summary`");
  if (!has_actions) return reader.fail("missing field `actions`");
  return true;
}

bool read_context(JsonReader& reader, AgentContext& context) {
  if (!begin_struct(reader, "AgentContext")) return false;
  std::string key;
  while (reader.next_member(key)) {
    bool ok = true;
    if (key == "frontmostAppName") {
      ok = read_optional_text(reader, context.frontmost_app_name);
    } else if (key == "frontmostBundleId") {
      ok = read_optional_text(reader, context.frontmost_bundle_id);
    } else if (key == "currentWorkingDirectory") {
      ok = read_optional_text(reader, context.current_working_directory);
    } else if (key == "selectedText") {
      ok = read_optional_text(reader, context.selected_text);
    } else {
      ok = reader.skip_value();
    }
    if (!ok) return false;
  }
  return !reader.failed();
}

// One reading for text and for values: a value is read as its own compact text, so both refuse
// the same things in the same words (a value only without a place).
template <typename Record, typename Read>
std::expected<Record, std::string> read_whole(std::string_view text, Read read, bool with_place) {
  JsonReader reader(text);
  Record record;
  if (read(reader, record) && reader.finish()) return record;
  if (reader.error().empty()) (void)reader.fail("unexpected end of input");
  return std::unexpected(with_place ? with_position(reader.error(), text) : without_position(reader.error()));
}

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::expected<AgentPlan, std::string> agent_plan_from_text(std::string_view text) {
  return read_whole<AgentPlan>(text, read_plan, true);
}

std::expected<AgentPlan, std::string> agent_plan_from_json(const Json& value) {
  return read_whole<AgentPlan>(base::to_compact_json(value), read_plan, false);
}

std::expected<AgentContext, std::string> agent_context_from_json(const Json& value) {
  return read_whole<AgentContext>(base::to_compact_json(value), read_context, false);
}

Json to_json_value(const AgentContext& context) {
  return Json{{"frontmostAppName", optional_json(context.frontmost_app_name)},
              {"frontmostBundleId", optional_json(context.frontmost_bundle_id)},
              {"currentWorkingDirectory", optional_json(context.current_working_directory)},
              {"selectedText", optional_json(context.selected_text)}};
}

std::string to_compact_json_text(const AgentContext& context) {
  base::OrderedJson out = base::OrderedJson::object();
  auto put = [&](const char* key, const std::optional<std::string>& value) {
    out[key] = value ? base::OrderedJson(*value) : base::OrderedJson(nullptr);
  };
  put("frontmostAppName", context.frontmost_app_name);
  put("frontmostBundleId", context.frontmost_bundle_id);
  put("currentWorkingDirectory", context.current_working_directory);
  put("selectedText", context.selected_text);
  return base::to_compact_json(out);
}

Json to_json_value(const AgentAction& action) {
  return Json{{"app", optional_json(action.app)},
              {"command", optional_json(action.command)},
              {"content", optional_json(action.content)},
              {"from", optional_json(action.from)},
              {"id", optional_json(action.id)},
              {"path", optional_json(action.path)},
              {"pid", action.pid ? Json(*action.pid) : Json(nullptr)},
              {"text", optional_json(action.text)},
              {"to", optional_json(action.to)},
              {"type", action.type}};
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
