#include "core/agent/execution.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "base/files.h"
#include "base/log_text.h"
#include "base/unicode.h"
#include "core/agent/validation.h"

namespace orvix::core::agent {

namespace {

using Step = std::expected<void, std::string>;

bool blank(const std::optional<std::string>& value) { return !value || base::trim(*value).empty(); }

Step fail(std::string text) { return std::unexpected(std::move(text)); }

Step create_file(const std::string& path, const std::optional<std::string>& content) {
  // O_EXCL refuses anything at the path, a dangling link included, so nothing is ever truncated
  // and no link leads the write elsewhere.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return fail("Target file already exists");
    return fail(fmt::format("Failed to create file: {}", base::os_error_text(errno)));
  }
  Step outcome;
  if (content && !base::write_all_fd(fd, *content)) {
    outcome = fail(fmt::format("Failed to write file content: {}", base::os_error_text(errno)));
  }
  ::close(fd);
  return outcome;
}

Step create_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return fail(fmt::format("Failed to create folder: {}", base::os_error_text(errno)));
  return {};
}

Step move_path(const std::string& from, const std::string& to) {
  // Never over an existing target: the file system refuses atomically where it can.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EINVAL || errno == ENOSYS) {
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0) return fail(fmt::format("Failed to move path: {}", base::os_error_text(EEXIST)));
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
  }
  return fail(fmt::format("Failed to move path: {}", base::os_error_text(errno)));
}

Step run_action(const AgentAction& action, DesktopActions& desktop) {
  const std::string& type = action.type;
  if (type == "open_app") {
    if (blank(action.app)) return fail("open_app requires app");
    return desktop.open_app(*action.app);
  }
  if (type == "open_path") {
    if (blank(action.path)) return fail("open_path requires path");
    return desktop.open_path(*action.path);
  }
  if (type == "switch_app") {
    if (!action.pid && blank(action.app)) return fail("switch_app requires app or pid");
    if (action.pid && desktop.activate(*action.pid)) return {};
    if (blank(action.app)) return fail("switch_app requires app or pid");
    return desktop.open_app(*action.app);
  }
  if (type == "type_text") {
    if (!action.text) return fail("type_text requires text");
    return desktop.type_text(*action.text, action.pid);
  }
  if (type == "create_file") {
    if (!action.path) return fail("create_file requires path");
    return create_file(*action.path, action.content);
  }
  if (type == "create_folder") {
    if (!action.path) return fail("create_folder requires path");
    return create_folder(*action.path);
  }
  if (type == "rename_path" || type == "move_path") {
    if (!action.from) return fail(fmt::format("{} requires from", type));
    if (!action.to) return fail(fmt::format("{} requires to", type));
    return move_path(*action.from, *action.to);
  }
  if (type == "delete_path") {
    if (!action.path) return fail("delete_path requires path");
    return desktop.move_to_trash(*action.path);
  }
  if (type == "menu_command") {
    if (!action.command) return fail("menu_command requires command");
    return desktop.press_menu_command(*action.command);
  }
  return fail(fmt::format("Unsupported action type: {}", type));
}

}  // namespace

AgentExecutionReport execute_plan(const std::string& run_id, const ValidatedAgentPlan& plan,
                                  const diagnostics::DiagnosticsLogger& logger, DesktopActions& desktop) {
  return execute_plan_until(run_id, plan, logger, desktop, CallDeadline{std::chrono::steady_clock::time_point::max()})
      .report;
}

PlanExecution execute_plan_until(const std::string& run_id, const ValidatedAgentPlan& plan,
                                 const diagnostics::DiagnosticsLogger& logger, DesktopActions& desktop,
                                 CallDeadline deadline) {
  PlanExecution outcome{AgentExecutionReport{run_id, true, {}}, std::nullopt};
  AgentExecutionReport& report = outcome.report;
  for (const auto& item : plan.actions) {
    AgentActionExecutionResult result{item.id, item.action.type, false, std::nullopt};
    if (item.blocked_reason) {
      result.message = item.blocked_reason;
    } else if (outcome.held || deadline.passed()) {
      if (!outcome.held) outcome.held = ValidatedAgentPlan{plan.summary, {}, false, false};
      result.message = kActionHeldAfterCall;
    } else {
      // A link may have been swapped since the plan was checked.
      Step step = [&]() -> Step {
        if (auto reason = path_policy_violation(item.action)) return fail(std::move(*reason));
        return run_action(item.action, desktop);
      }();
      result.ok = step.has_value();
      if (!step) {
        result.message = step.error();
        // Ids and types come from the planner and errors from outside tools: one line each, escaped.
        logger.log(fmt::format("agent action failed id={} type={} error={}", base::loggable_field(item.id),
                               base::loggable_field(item.action.type), base::loggable_field(step.error(), 4096)));
      }
    }
    if (ValidatedAgentPlan* held = outcome.held ? &*outcome.held : nullptr) {
      held->actions.push_back(item);
      held->has_risky_actions = held->has_risky_actions || item.risk_level == AgentRiskLevel::Risky;
      held->has_blocked_actions = held->has_blocked_actions || item.risk_level == AgentRiskLevel::Blocked;
    }
    report.ok = report.ok && result.ok;
    report.results.push_back(std::move(result));
  }
  return outcome;
}

}  // namespace orvix::core::agent
