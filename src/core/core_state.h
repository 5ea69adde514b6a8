// The application-wide core object: the controller behind the controller mutex, the
// coding-assistant client, the router's shared tables (one install-status table per provider, the
// install locks, the agent runs awaiting confirmation). Built once at start-up by spawn, which
// also starts the core's threads; the shell keeps it as managed state until the process ends.
// Every member is a shared handle: copies of the core state, and of single members, refer to the
// same objects.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/guarded.h"
#include "base/json_text.h"
#include "core/agent/agent.h"
#include "core/agent_pending_runs.h"
#include "core/auto_update.h"
#include "core/call_deadline.h"
#include "core/codex_app_server.h"
#include "core/controller/controller.h"
#include "core/controller/tray_state.h"
#include "core/install_status.h"
#include "core/requests.h"
#include "core/transcription_event.h"
#include "platform/platform.h"

namespace orvix::core {

struct InstallerOptions;  // install_jobs.h
namespace models {
class ModelsPageCache;  // models_page_cache.h
}
namespace dictionary_draft {
class DictionaryDraftStore;  // dictionary_draft.h
}

// Locks a shared mutex-guarded value on the request path: the held lock, or "Lock poisoned"
// (the lock is released again before returning).
template <typename T>
std::expected<typename base::Guarded<T>::Guard, std::string> lock_arc(const std::shared_ptr<base::Guarded<T>>& handle) {
  return handle->lock();
}

// Logs "controller lock poisoned in {where}: {cause}" through the controller's log; `where` and
// the cause are escaped and cut.
void log_controller_poisoning(const controller::SharedController& controller, std::string_view where,
                              std::string_view cause);

// Runs `body`, which locks the controller itself; the failure that first poisons the controller
// mutex is logged with its cause before it propagates, since every later request only learns
// "Lock poisoned".
template <typename Body>
decltype(auto) logging_controller_poisoning(const controller::SharedController& controller, std::string_view where,
                                            Body&& body) {
  return base::report_first_poisoning(
      *controller, [&](const std::string& cause) { log_controller_poisoning(controller, where, cause); },
      std::forward<Body>(body));
}

// A mutex that guards no data; held by an install job for its whole run.
using InstallLock = base::Guarded<std::monostate>;

// What spawn may take from elsewhere than the built-in values; the application passes none.
struct CoreStateOptions {
  controller::ControllerOptions controller;
  // The settings file; the store's own place when absent.
  std::optional<std::filesystem::path> settings_path;
  // The log's file and redaction; the application identifier's log when absent.
  std::optional<diagnostics::DiagnosticsLogger> logger;
  // Replaces the update check of the automatic update thread.
  UpdateCheck update_check;
  // Replaces the interval that ORVIX_AUTO_UPDATE_INTERVAL_SECS gives (tests only).
  std::optional<std::chrono::milliseconds> update_interval;
  // The coding-assistant client's waits (tests give a slow stand-in's start more time).
  codex_app_server::protocol::Limits codex_limits;
};

class CoreState {
 public:
  // --- Members, in this order ---
  controller::SharedController controller;
  std::shared_ptr<CodexAppServer> app_server;
  SharedInstallStatus whisper_install_status;
  SharedInstallStatus parakeet_install_status;
  SharedInstallStatus qwen_install_status;
  std::shared_ptr<InstallLock> parakeet_install_lock;
  std::shared_ptr<InstallLock> qwen_install_lock;
  std::shared_ptr<base::Guarded<PendingAgentRuns>> agent_pending_runs;
  // Not one of the shared tables: the shell whose blocking pool runs the router's jobs (installs,
  // agent runs, sign-in calls), so that the router never needs the controller to find it.
  std::shared_ptr<platform::Shell> shell;
  // Nor is this: the planner that "run_agent_intent" asks; none means
  // agent::plan_intent_with_codex. Tests give a scripted one.
  std::shared_ptr<const agent::AgentPlanner> agent_planner;
  // Nor this: what the install jobs build their installers from; none means the defaults (the
  // public model hub unless ORVIX_MODEL_HUB_URL says otherwise). Tests give their own.
  std::shared_ptr<const InstallerOptions> installers;
  // Nor this: what the models screen keeps of its slow facts; none means they are measured on
  // every request.
  std::shared_ptr<models::ModelsPageCache> models_page_cache;
  // Nor this: the Dictionary screen's unsaved rows, behind a lock of their own so that a keystroke's
  // write never waits for the controller; none refuses the draft requests.
  std::shared_ptr<dictionary_draft::DictionaryDraftStore> dictionary_draft;

  // Loads the settings and the log, constructs and starts the controller, syncs launch at login,
  // the applied update and onboarding (opening the main window at "#/settings" when setup is not
  // complete), creates the shared tables, starts the hotkeys, the Qwen warm-up hand-over, the
  // diagnostics poller, the update thread (only with an "updater" plugin entry in the application
  // context the shell holds) and the engine-event pump. Registers the controller with the shell
  // (ManagedController) and the coding-assistant client as the insertion workers' transcript
  // corrector (ManagedTranscriptCorrector). The error is the shell's; none of the steps produces
  // one. A thread that cannot be started throws std::runtime_error("failed to spawn thread").
  static std::expected<CoreState, std::string> spawn(platform::Platform app, CoreStateOptions options = {});

  // `get_config` dispatched with the controller locked; "Lock poisoned" when it is poisoned.
  std::expected<base::Json, std::string> config_payload() const;
  // The controller's snapshot; the default snapshot when the controller mutex is poisoned.
  controller::TrayStateSnapshot tray_state_snapshot() const;

  // Routes one UI request: install, install-status and agent methods are served here, every
  // other method is parsed and dispatched with the controller mutex held. Defined with the
  // router (core_router.cc). `deadline`: when the caller stops waiting (kCallAnswerWindow from
  // now when not given).
  std::expected<base::Json, std::string> request(RequestCaller caller, std::string_view method,
                                                 const base::Json& params);
  std::expected<base::Json, std::string> request(RequestCaller caller, std::string_view method,
                                                 const base::Json& params, CallDeadline deadline);

  // The voice agent's pending runs (defined with the agent runs, agent_runs.cc). Each locks the
  // table alone, removes the entry under the exact run id and releases the lock before returning;
  // a poisoned table gives "Lock poisoned" and removes nothing.
  // The removed plan, or none when the id is not stored; kAgentRunExpired for a run that waited
  // too long (it is removed all the same).
  std::expected<std::optional<agent::ValidatedAgentPlan>, std::string> take_agent_pending_run(
      const std::string& run_id) const;
  // Whether a waiting entry was removed (an expired one is removed and counts as none).
  std::expected<bool, std::string> remove_agent_pending_run(const std::string& run_id) const;
  // {"actions": [{"riskLevel", "type"} for the ten action types, in order], "provider": "codex"};
  // built from the fixed table, touching no shared state.
  static base::Json agent_capabilities_payload();
};

// The engine-event pump's whole body: hands each message to the controller, one at a time with
// the controller locked, dropping it when the controller mutex is poisoned; a handler that fails
// poisons the mutex (logged) and the pump goes on; returns once the channel is closed and drained.
void run_engine_event_pump(EngineEventChannel& channel, const controller::SharedController& controller);

}  // namespace orvix::core
