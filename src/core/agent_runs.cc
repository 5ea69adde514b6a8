#include "core/agent_runs.h"

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/log_text.h"
#include "base/uuid.h"
#include "core/agent/execution.h"
#include "core/agent/planner.h"
#include "core/agent/validation.h"
#include "core/codex_app_server.h"
#include "core/core_router.h"
#include "core/install_jobs.h"

namespace orvix::core {

namespace {

using base::Json;
using R = CoreRequest;
using Reply = std::expected<Json, std::string>;

inline constexpr const char* kPlanReady = "agent_plan_ready";
inline constexpr const char* kActionResult = "agent_action_result";
inline constexpr const char* kPlanPreview = "agent_plan_preview";

Reply login_status_reply(const std::expected<AgentLoginStatus, std::string>& status) {
  if (!status) return std::unexpected(status.error());
  return to_json_value(*status);
}

// What a run reads under the controller mutex before planning.
struct RunInputs {
  controller::AgentSettings switches;
  agent::AgentContext context;
};

// Something would run: not every action is blocked.
bool has_runnable_actions(const agent::ValidatedAgentPlan& plan) {
  for (const auto& action : plan.actions)
    if (!action.blocked_reason) return true;
  return false;
}

// Stores the plan as a pending run and tells the page; the reply of a run that waits. `note`, when
// given, goes to the log first.
Reply hold_for_confirmation(const controller::SharedController& controller,
                            const std::shared_ptr<base::Guarded<PendingAgentRuns>>& pending, const std::string& run_id,
                            const agent::ValidatedAgentPlan& validated, const std::optional<std::string>& note) {
  Json outcome{{"runId", run_id}, {"plan", to_json_value(validated)}, {"requiresConfirmation", true}};
  {
    auto runs = lock_arc(pending);
    if (!runs) return std::unexpected(runs.error());
    (*runs)->store(run_id, validated);
  }
  auto guard = lock_arc(controller);
  if (!guard) return std::unexpected(guard.error());
  if (note) (*guard)->logger.log(*note);
  (*guard)->emit_agent_event(kPlanReady, outcome);
  return outcome;
}

std::string late_plan_note(const std::string& run_id) {
  return fmt::format("agent run {} ready after its call ended; held for confirmation", run_id);
}

// The ids of the actions that ran and of those held (the tail of `plan`), for the log line of a
// run cut short.
std::string cut_short_note(const std::string& run_id, const agent::ValidatedAgentPlan& plan,
                           const agent::ValidatedAgentPlan& held) {
  const auto runnable_ids = [](auto first, auto last) {
    std::string list;
    for (auto it = first; it != last; ++it) {
      if (it->blocked_reason) continue;
      if (!list.empty()) list += ", ";
      list += base::loggable_field(it->id);
    }
    return list;
  };
  const auto held_from = plan.actions.end() - static_cast<std::ptrdiff_t>(held.actions.size());
  const std::string ran = runnable_ids(plan.actions.begin(), held_from);
  return fmt::format("agent run {} stopped when its call ended: ran {}; held for confirmation: {}", run_id,
                     ran.empty() ? "none" : ran, runnable_ids(held.actions.begin(), held.actions.end()));
}

// Runs the plan with the controller held (the guard is released on return) and sends the report;
// the reply is `ran` with the report. Once the caller has stopped waiting no further action
// starts: the rest waits under the same run id, and the reply is that of a held run instead, the
// report added.
Reply execute_with_controller(base::Guarded<controller::CoreController>::Guard& controller_guard,
                              const controller::SharedController& controller,
                              const std::shared_ptr<base::Guarded<PendingAgentRuns>>& pending,
                              const std::string& run_id, const agent::ValidatedAgentPlan& plan, CallDeadline deadline,
                              Json ran) {
  agent::DesktopActions desktop(controller_guard->app);
  const agent::PlanExecution execution =
      agent::execute_plan_until(run_id, plan, controller_guard->logger, desktop, deadline);
  Json report = to_json_value(execution.report);
  controller_guard->emit_agent_event(kActionResult, report);
  Json outcome = std::move(ran);
  if (execution.held) {
    controller_guard.unlock();
    auto held = hold_for_confirmation(controller, pending, run_id, *execution.held,
                                      cut_short_note(run_id, plan, *execution.held));
    if (!held) return held;
    outcome = std::move(*held);
  }
  outcome["report"] = std::move(report);
  return outcome;
}

// The whole of "run_agent_intent"; runs on the blocking pool.
Reply run_agent_intent(const controller::SharedController& controller,
                       const std::shared_ptr<base::Guarded<PendingAgentRuns>>& pending,
                       const std::shared_ptr<CodexAppServer>& app_server, const agent::AgentPlanner& planner,
                       const std::string& transcript, const agent::AgentContext& request_context,
                       CallDeadline deadline) {
  // The assistant is checked before the switches, so a disabled agent still reports it.
  const AgentLoginStatus status = app_server->status();
  if (!status.cli_available) return std::unexpected(std::string(kCodexCliNotAvailable));
  if (!status.connected) return std::unexpected(std::string(kCodexNotConnected));

  RunInputs inputs;
  {
    auto guard = lock_arc(controller);
    if (!guard) return std::unexpected(guard.error());
    inputs.switches = (*guard)->agent_settings();
    inputs.context = merge_agent_context(request_context, (*guard)->agent_default_context());
  }
  if (!inputs.switches.agent_enabled) return std::unexpected(std::string(kAgentDisabled));

  // No lock is held while the planner runs: it may take as long as the assistant takes.
  const bool extended = inputs.switches.agent_extended_actions_enabled;
  auto plan = planner(transcript, inputs.context, extended);
  if (!plan) return std::unexpected(plan.error());
  if (auto too_large = agent::plan_size_violation(*plan)) return std::unexpected(std::move(*too_large));
  agent::ValidatedAgentPlan validated = agent::validate_plan(std::move(*plan), extended);
  const std::string run_id = base::uuid_v4();

  // Blocked actions alone never need confirmation: they will not run anyway.
  const bool requires_confirmation = inputs.switches.agent_confirm_risky && validated.has_risky_actions;
  // Nobody sees a plan that comes after its call ended: it runs only once the user confirms it.
  const bool late = deadline.passed() && has_runnable_actions(validated);
  if (requires_confirmation || late) {
    return hold_for_confirmation(controller, pending, run_id, validated,
                                 late ? std::optional(late_plan_note(run_id)) : std::nullopt);
  }

  auto guard = lock_arc(controller);
  if (!guard) return std::unexpected(guard.error());
  // The controller may have been busy for long enough that the call has ended meanwhile.
  if (deadline.passed() && has_runnable_actions(validated)) {
    guard->unlock();
    return hold_for_confirmation(controller, pending, run_id, validated, late_plan_note(run_id));
  }
  return execute_with_controller(
      *guard, controller, pending, run_id, validated, deadline,
      Json{{"runId", run_id}, {"plan", to_json_value(validated)}, {"requiresConfirmation", false}});
}

// The execution part of "confirm_agent_plan"; runs on the blocking pool. The run has already left
// the table, so a poisoned controller loses it; one that is free only after the call ended puts
// it back, and one whose call ends while it runs puts back what is left.
Reply execute_confirmed_run(const controller::SharedController& controller,
                            const std::shared_ptr<base::Guarded<PendingAgentRuns>>& pending, const std::string& run_id,
                            const agent::ValidatedAgentPlan& plan, CallDeadline deadline) {
  auto guard = lock_arc(controller);
  if (!guard) return std::unexpected(guard.error());
  if (deadline.passed()) {
    (*guard)->logger.log(
        fmt::format("agent run {} confirmed but the app was busy until its call ended; held again", run_id));
    guard->unlock();
    auto runs = lock_arc(pending);
    if (!runs) return std::unexpected(runs.error());
    (*runs)->store(run_id, plan);
    return std::unexpected(std::string(kAgentConfirmTooLate));
  }
  return execute_with_controller(*guard, controller, pending, run_id, plan, deadline, Json{{"runId", run_id}});
}

Reply preview_agent_plan(const controller::SharedController& controller, agent::AgentPlan plan) {
  if (auto too_large = agent::plan_size_violation(plan)) return std::unexpected(std::move(*too_large));
  bool extended = false;
  {
    auto guard = lock_arc(controller);
    if (!guard) return std::unexpected(guard.error());
    extended = (*guard)->agent_settings().agent_extended_actions_enabled;
  }
  return Json{{"plan", to_json_value(agent::validate_plan(std::move(plan), extended))}};
}

Reply cancel_agent_run(CoreState& state, const std::string& run_id) {
  auto removed = state.remove_agent_pending_run(run_id);
  if (!removed) return std::unexpected(removed.error());
  if (*removed) {
    auto guard = lock_arc(state.controller);
    if (!guard) return std::unexpected(guard.error());
    (*guard)->emit_agent_event(kPlanPreview, Json{{"runId", run_id}, {"status", "cancelled"}});
  }
  return Json(*removed);
}

}  // namespace

agent::AgentContext merge_agent_context(const agent::AgentContext& request, const agent::AgentContext& defaults) {
  return agent::AgentContext{
      request.frontmost_app_name ? request.frontmost_app_name : defaults.frontmost_app_name,
      request.frontmost_bundle_id ? request.frontmost_bundle_id : defaults.frontmost_bundle_id,
      request.current_working_directory ? request.current_working_directory : defaults.current_working_directory,
      request.selected_text,
  };
}

std::expected<std::optional<agent::ValidatedAgentPlan>, std::string> CoreState::take_agent_pending_run(
    const std::string& run_id) const {
  auto runs = lock_arc(agent_pending_runs);
  if (!runs) return std::unexpected(runs.error());
  std::optional<agent::ValidatedAgentPlan> plan;
  if ((*runs)->take(run_id, plan) == PendingAgentRuns::Lookup::expired) return std::unexpected(std::string(kAgentRunExpired));
  return plan;
}

std::expected<bool, std::string> CoreState::remove_agent_pending_run(const std::string& run_id) const {
  auto runs = lock_arc(agent_pending_runs);
  if (!runs) return std::unexpected(runs.error());
  return (*runs)->remove(run_id) == PendingAgentRuns::Lookup::found;
}

Json CoreState::agent_capabilities_payload() {
  Json actions = Json::array();
  for (const auto& info : agent::kActionTypes)
    actions.push_back(Json{{"riskLevel", std::string(agent::as_str(info.risk_level))}, {"type", std::string(info.type)}});
  return Json{{"actions", std::move(actions)}, {"provider", "codex"}};
}

std::expected<Json, std::string> handle_agent_request(CoreState& state, RequestCaller caller,
                                                      const CoreRequest& request, CallDeadline deadline) {
  auto app_server = state.app_server;
  return std::visit(
      [&](const auto& variant) -> Reply {
        using T = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<T, R::GetAgentStatus>) {
          return run_on_blocking_pool<Json>(router_blocking_pool(state),
                                            [app_server]() -> Reply { return to_json_value(app_server->status()); });
        } else if constexpr (std::is_same_v<T, R::StartAgentLogin>) {
          return run_on_blocking_pool<Json>(router_blocking_pool(state), [app_server]() -> Reply {
            return login_status_reply(app_server->start_login());
          });
        } else if constexpr (std::is_same_v<T, R::LogoutAgent>) {
          return run_on_blocking_pool<Json>(router_blocking_pool(state), [app_server]() -> Reply {
            return login_status_reply(app_server->logout());
          });
        } else if constexpr (std::is_same_v<T, R::GetAgentCapabilities>) {
          return CoreState::agent_capabilities_payload();
        } else if constexpr (std::is_same_v<T, R::RunAgentIntent>) {
          agent::AgentPlanner planner =
              state.agent_planner ? *state.agent_planner
                                  : agent::AgentPlanner([](const std::string& transcript, const agent::AgentContext& context,
                                                           bool extended) {
                                      return agent::plan_intent_with_codex(transcript, context, extended);
                                    });
          return run_on_blocking_pool<Json>(
              router_blocking_pool(state),
              [controller = state.controller, pending = state.agent_pending_runs, app_server,
               planner = std::move(planner), transcript = variant.transcript,
               context = variant.context.value_or(agent::AgentContext{}), deadline]() -> Reply {
                return run_agent_intent(controller, pending, app_server, planner, transcript, context, deadline);
              });
        } else if constexpr (std::is_same_v<T, R::PreviewAgentPlan>) {
          return preview_agent_plan(state.controller, variant.plan);
        } else if constexpr (std::is_same_v<T, R::ConfirmAgentPlan>) {
          // The HUD's page and the other callers never confirm: the user does, where the plan is shown.
          if (caller != RequestCaller::MainWindowUi) return std::unexpected(std::string(kAgentConfirmMainWindowOnly));
          auto taken = state.take_agent_pending_run(variant.run_id);
          if (!taken) return std::unexpected(taken.error());
          if (!*taken) return std::unexpected(std::string(kAgentRunNotFound));
          return run_on_blocking_pool<Json>(
              router_blocking_pool(state),
              [controller = state.controller, pending = state.agent_pending_runs, run_id = variant.run_id,
               plan = std::move(**taken), deadline]() -> Reply {
                return execute_confirmed_run(controller, pending, run_id, plan, deadline);
              });
        } else if constexpr (std::is_same_v<T, R::CancelAgentRun>) {
          return cancel_agent_run(state, variant.run_id);
        } else {
          return std::unexpected(std::string(kNotAnAgentRequest));
        }
      },
      request.value);
}

}  // namespace orvix::core
