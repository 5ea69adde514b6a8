// The voice agent's requests, served by the core state as arms of the router: the coding
// assistant's status, sign-in and sign-out, the capabilities, and the run lifecycle. A run plans a
// dictated request, validates the plan, and either executes it at once or keeps it under a fresh
// run id in the pending agent runs until the user confirms or cancels it.
//
// Locks: the controller mutex (settings and context, events, execution) and the pending agent
// runs mutex (store, take, remove) are never held together. Planning holds neither. Execution
// holds the controller mutex for the whole plan.
#pragma once

#include <expected>
#include <string>

#include "base/json_text.h"
#include "core/agent/agent.h"
#include "core/core_state.h"
#include "core/requests.h"

namespace orvix::core {

inline constexpr const char* kNotAnAgentRequest = "Not an agent request";
inline constexpr const char* kCodexCliNotAvailable = "Codex CLI is not available in PATH.";
inline constexpr const char* kCodexNotConnected = "Connect your Codex account first.";
inline constexpr const char* kAgentDisabled = "Agent is disabled in settings.";
inline constexpr const char* kAgentRunNotFound = "Agent run not found or already handled.";
inline constexpr const char* kAgentConfirmMainWindowOnly = "Agent plans can only be confirmed in the main window.";
inline constexpr const char* kAgentConfirmTooLate =
    "The app was busy for too long, so the plan did not run. It still waits for your confirmation.";

// The request's application name, bundle identifier and working directory where it gives them
// (the empty text included), else the default's; the selected text only from the request.
agent::AgentContext merge_agent_context(const agent::AgentContext& request, const agent::AgentContext& defaults);

// The eight voice-agent methods; any other request gives kNotAnAgentRequest. Runs without the
// controller mutex. Only the main window's page may confirm a run (kAgentConfirmMainWindowOnly).
// The coding-assistant calls, the whole of "run_agent_intent" and the execution of
// "confirm_agent_plan" run on the blocking pool and are waited for; "get_agent_capabilities",
// "preview_agent_plan", "cancel_agent_run" and the take step of "confirm_agent_plan" run here.
//
// Nothing runs after the caller stopped waiting (`deadline`): a plan that is ready, or gets the
// controller, only after it waits for confirmation as a pending run ("agent_plan_ready", reply
// with requiresConfirmation true), whatever its actions; a confirmed run that gets the controller
// only after it goes back to the pending runs (kAgentConfirmTooLate). A run whose call ends
// between two actions stops there: its report ("agent_action_result") shows which actions ran and
// which were held, and the rest waits for confirmation under the same run id ("agent_plan_ready";
// the reply holds the report, the rest as `plan` and requiresConfirmation true). A plan of more
// than agent::kMaxPlanActions actions is refused.
std::expected<base::Json, std::string> handle_agent_request(CoreState& state, RequestCaller caller,
                                                            const CoreRequest& request,
                                                            CallDeadline deadline = CallDeadline::from_now());

}  // namespace orvix::core
