#include "core/agent/validation.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/unicode.h"
#include "core/agent/menu_commands.h"

namespace orvix::core::agent {

namespace {

namespace fs = std::filesystem;

// The path fields in the order the policy tests them.
std::optional<std::string>* path_field(AgentAction& action, size_t index) {
  switch (index) {
    case 0: return &action.path;
    case 1: return &action.from;
    case 2: return &action.to;
  }
  return nullptr;
}
const std::optional<std::string>* path_field(const AgentAction& action, size_t index) {
  return path_field(const_cast<AgentAction&>(action), index);
}
constexpr size_t kPathFieldCount = 3;

const ActionTypeInfo* find_type(std::string_view type) {
  for (const auto& info : kActionTypes)
    if (info.type == type) return &info;
  return nullptr;
}

bool starts_with_components(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  if (path.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (base::ascii_lower(path[i]) != base::ascii_lower(prefix[i])) return false;
  return true;
}

std::optional<std::string> written_path_policy(std::string_view path) {
  const auto components = path_components(path);
  if (components.empty()) return std::string("Invalid empty path");
  for (std::string_view prefix : kBlockedPathPrefixes) {
    if (starts_with_components(components, path_components(prefix)))
      return fmt::format("Path is blocked by policy: {}", prefix);
  }
  for (const auto& component : components)
    if (component.starts_with('.')) return std::string("Hidden paths are blocked by policy");
  return std::nullopt;
}

std::optional<std::string> path_policy(std::string_view path) {
  if (auto reason = written_path_policy(path)) return reason;
  if (auto resolved = resolved_path(path); resolved && *resolved != path) return written_path_policy(*resolved);
  return std::nullopt;
}

}  // namespace

std::string normalize_action_type(std::string_view type) {
  const std::string lowered = base::ascii_lower(base::trim(type));
  if (lowered == "open_file" || lowered == "open_folder") return "open_path";
  if (lowered == "delete_file" || lowered == "delete_folder") return "delete_path";
  return lowered;
}

bool is_risky_action(std::string_view type) {
  const ActionTypeInfo* info = find_type(type);
  return info != nullptr && info->risk_level == AgentRiskLevel::Risky;
}

std::string expand_path(std::string_view path) {
  const std::string_view trimmed = base::trim(path);
  if (trimmed.size() > 1 && trimmed.starts_with("~/"))
    return base::utf8_lossy((diagnostics::home_dir() / fs::path(std::string(trimmed.substr(2)))).string());
  if (trimmed.starts_with('/')) return std::string(trimmed);
  std::error_code error;
  fs::path cwd = fs::current_path(error);
  if (error) cwd = fs::path("/");
  return base::utf8_lossy((cwd / fs::path(std::string(trimmed))).string());
}

void normalize_action_paths(AgentAction& action) {
  for (size_t i = 0; i < kPathFieldCount; ++i) {
    std::optional<std::string>& value = *path_field(action, i);
    if (value) value = expand_path(*value);
  }
}

std::optional<std::string> resolved_path(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(fs::path(std::string(path)), error);
  if (error) return std::nullopt;
  return base::utf8_lossy(resolved.string());
}

std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> out;
  size_t pos = 0;
  const bool rooted = path.starts_with('/');
  if (rooted) out.emplace_back("/");
  bool first = true;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(pos, end - pos);
    if (!piece.empty()) {
      if (piece != "." || (first && !rooted && pos == 0)) out.emplace_back(piece);
      first = false;
    }
    pos = end + 1;
  }
  return out;
}

std::optional<std::string> path_policy_violation(const AgentAction& action) {
  for (size_t i = 0; i < kPathFieldCount; ++i) {
    if (const auto& value = *path_field(action, i)) {
      if (auto reason = path_policy(*value)) return reason;
    }
  }
  return std::nullopt;
}

std::optional<std::string> validate_action_policy(const AgentAction& action, bool extended_actions) {
  const ActionTypeInfo* info = find_type(action.type);
  if (info == nullptr) return fmt::format("Unsupported action type: {}", action.type);
  if (info->risk_level == AgentRiskLevel::Risky && !extended_actions) return std::string("Extended actions are disabled");
  if (auto reason = path_policy_violation(action)) return reason;
  if (action.type == "menu_command") {
    if (!action.command) return std::string("menu_command requires command");
    if (!menu_command_script(*action.command)) return fmt::format("Unsupported menu command: {}", *action.command);
  }
  return std::nullopt;
}

std::optional<std::string> menu_command_script(std::string_view command) {
  const MenuCommand* entry = find_menu_command(command);
  if (entry == nullptr) return std::nullopt;
  return fmt::format("tell application \"System Events\" to keystroke \"{}\" using {{{}}}", entry->letter,
                     entry->shift ? "command down, shift down" : "command down");
}

ValidatedAgentPlan validate_plan(AgentPlan plan, bool extended_actions) {
  ValidatedAgentPlan validated;
  validated.summary = std::move(plan.summary);
  size_t number = 0;
  for (auto& action : plan.actions) {
    ++number;
    ValidatedAgentAction item;
    item.id = action.id && !base::trim(*action.id).empty() ? *action.id : fmt::format("action-{}", number);
    action.type = normalize_action_type(action.type);
    // Paths are tested as written first: an action refused that way keeps them unexpanded.
    auto reason = validate_action_policy(action, extended_actions);
    if (!reason) {
      normalize_action_paths(action);
      reason = validate_action_policy(action, extended_actions);
    }
    if (reason) {
      item.risk_level = AgentRiskLevel::Blocked;
      item.blocked_reason = std::move(reason);
      validated.has_blocked_actions = true;
    } else if (is_risky_action(action.type)) {
      item.risk_level = AgentRiskLevel::Risky;
      validated.has_risky_actions = true;
    } else {
      item.risk_level = AgentRiskLevel::Safe;
    }
    item.action = std::move(action);
    validated.actions.push_back(std::move(item));
  }
  return validated;
}

}  // namespace orvix::core::agent
