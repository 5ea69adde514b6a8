// The executor: runs a validated plan's actions in order over the desktop's actions and reports
// the outcome of each.
#pragma once

#include <optional>
#include <string>

#include "core/agent/agent.h"
#include "core/agent/desktop_actions.h"
#include "core/call_deadline.h"
#include "core/diagnostics.h"

namespace orvix::core::agent {

// Never fails as a whole: a blocked action is reported with its reason and not run, any other
// problem becomes a failed result ("agent action failed id={} type={} error={}" in the log), and
// the walk goes on. `ok` is true exactly when every result is ok (so for an empty plan). Paths are
// tested against the policy once more right before their action runs. Files and folders are
// created new (an existing one is never truncated or replaced, a link never followed), and a
// rename or move never replaces what is already at its target.
AgentExecutionReport execute_plan(const std::string& run_id, const ValidatedAgentPlan& plan,
                                  const diagnostics::DiagnosticsLogger& logger, DesktopActions& desktop);

// The result of an action that was not run because its caller had stopped waiting first.
inline constexpr const char* kActionHeldAfterCall =
    "Not run: the call ended first, so this action waits for your confirmation.";

struct PlanExecution {
  // Every action of the plan: those run, the blocked ones, and those held (kActionHeldAfterCall,
  // ok false; the report is then not ok).
  AgentExecutionReport report;
  // From the first held action on, the flags set for these actions alone; none when nothing
  // was held.
  std::optional<ValidatedAgentPlan> held;
};

// execute_plan, except that no action starts once `deadline` has passed: nobody would see it
// happen, so it and the rest of the plan are held.
PlanExecution execute_plan_until(const std::string& run_id, const ValidatedAgentPlan& plan,
                                 const diagnostics::DiagnosticsLogger& logger, DesktopActions& desktop,
                                 CallDeadline deadline);

}  // namespace orvix::core::agent
