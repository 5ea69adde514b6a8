#include "core/core_state.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/app_context.h"
#include "app/windows.h"
#include "base/log_text.h"
#include "base/unicode.h"
#include "core/controller/insertion.h"
#include "core/dictionary_draft.h"
#include "core/models_page_cache.h"
#include "core/settings_store.h"
#include "core/speech/parakeet_installer.h"
#include "core/speech/temp_files.h"
#include "core/speech/whisper_installer.h"

namespace orvix::core {

namespace {

using controller::CoreController;
using controller::SharedController;

constexpr size_t kPoisonCauseMaxBytes = 2048;

template <typename Body>
void spawn_detached(Body body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    throw std::runtime_error("failed to spawn thread");
  }
}

void remove_left_by_ended_runs(const diagnostics::DiagnosticsLogger& logger) {
  const speech::temp_files::LeftByEndedRuns left = speech::temp_files::remove_left_by_ended_runs();
  if (left.runs == 1) {
    logger.log("removed the temporary files of 1 run that ended without its clean-up");
  } else if (left.runs > 1) {
    logger.log(fmt::format("removed the temporary files of {} runs that ended without their clean-up", left.runs));
  }
  for (const std::filesystem::path& folder : left.untrusted) {
    logger.log(fmt::format("left what ended runs kept in {} alone: the folder was open to other users until now",
                           folder.string()));
  }
  for (const std::string& note : left.notes_left_alone) logger.log(note);
}

}  // namespace

void log_controller_poisoning(const SharedController& controller, std::string_view where, std::string_view cause) {
  diagnostics::DiagnosticsLogger logger;
  {
    auto guard = controller->lock_ignoring_poison();
    logger = guard->logger;
  }
  logger.log(fmt::format("controller lock poisoned in {}: {}", base::loggable_field(where),
                         base::loggable_field(cause, kPoisonCauseMaxBytes)));
}

void run_engine_event_pump(EngineEventChannel& channel, const SharedController& controller) {
  while (std::optional<TranscriptionEvent> message = channel.recv()) {
    try {
      logging_controller_poisoning(controller, "the engine-event pump", [&] {
        auto guard = controller->lock();
        if (!guard) return;  // poisoned: the message is dropped
        (*guard)->handle_transcription_event(*message);
      });
    } catch (...) {
      // The guard marked the controller poisoned as this unwound; the pump goes on.
    }
  }
}

std::expected<CoreState, std::string> CoreState::spawn(platform::Platform app, CoreStateOptions options) {
  // 1. The engine-event channel.
  auto channel = std::make_shared<EngineEventChannel>();

  // 2. Settings and log, in folders that are the user's alone.
  diagnostics::secure_app_dirs();
  settings::SettingsStore store =
      options.settings_path ? settings::SettingsStore::load_from(*options.settings_path) : settings::SettingsStore::load();
  diagnostics::DiagnosticsLogger logger = options.logger
                                              ? *options.logger
                                              : diagnostics::DiagnosticsLogger::for_app_identifier(
                                                    controller::app_identifier(app));
  if (const auto& note = store.unread_file_note()) logger.log(*note);
  // What an install killed with the process left behind; no install can be running yet.
  speech::parakeet_installer::remove_stale_install_work(diagnostics::support_dir(), logger);
  if (const size_t partial = speech::whisper_installer::remove_interrupted_downloads(diagnostics::support_dir())) {
    logger.log(fmt::format("whisper install: removed {} partial download{} of interrupted installs", partial,
                           partial == 1 ? "" : "s"));
  }
  // Recordings, recogniser output and live chunks of runs that ended without their clean-up. Beside
  // the start, which they need not hold up: a killed run's output may be a million files, and
  // nothing of this run's own is ever taken for an ended run's.
  spawn_detached([logger] { remove_left_by_ended_runs(logger); });

  // Rows the Dictionary screen had not saved when an earlier run ended.
  auto dictionary_draft = dictionary_draft::DictionaryDraftStore::load(
      diagnostics::support_dir() / dictionary_draft::kDraftFileName, logger);
  // Every page hears each change, so that one page's rows show in the others as they are typed.
  dictionary_draft->set_listener(
      [emitter = EventEmitterHandle(app)](base::Json event) { emitter.emit("dictionary_draft", std::move(event)); });

  // 3. The controller.
  CoreController built = CoreController::create(app, std::move(store), EventEmitterHandle(app), std::move(logger),
                                                channel, std::move(options.controller));

  // 4. Start-up actions, then the onboarding sync.
  built.start();
  built.sync_launch_at_login_from_os();
  built.clear_applied_pending_update_if_needed();
  const controller::OnboardingStatusSnapshot onboarding = built.sync_onboarding_completion();
  if (!onboarding.completed) app::windows::open_main_window_inner(app, "#/settings", false);

  // 5. The controller behind its mutex, and the rest of the state.
  const SharedInstallStatus whisper_table = built.whisper_install_status;
  const SharedInstallStatus parakeet_table = built.parakeet_install_status;
  const SharedInstallStatus qwen_table = built.qwen_install_status;
  CoreState state;
  state.controller = std::make_shared<base::Guarded<CoreController>>(std::in_place, std::move(built));
  state.app_server = std::make_shared<CodexAppServer>(options.codex_limits);
  // The install tables are the controller's: a dictation start reads the one of its provider.
  state.whisper_install_status = whisper_table;
  state.parakeet_install_status = parakeet_table;
  state.qwen_install_status = qwen_table;
  state.parakeet_install_lock = std::make_shared<InstallLock>();
  state.qwen_install_lock = std::make_shared<InstallLock>();
  state.agent_pending_runs = std::make_shared<base::Guarded<PendingAgentRuns>>();
  state.models_page_cache = models::ModelsPageCache::create(
      [shell = std::weak_ptr<platform::Shell>(app.shell)](std::function<void()> refresh) {
        if (auto held = shell.lock()) {
          held->blocking_pool().spawn(std::move(refresh));
        } else {
          std::thread(std::move(refresh)).detach();
        }
      });
  state.dictionary_draft = std::move(dictionary_draft);
  state.shell = app.shell;
  // Threads that hold only the application handle (the processing watchdog) find the controller
  // through the shell; a weak handle, since the controller holds the shell.
  if (app.shell) {
    app.shell->manage(std::make_shared<controller::ManagedController>(controller::ManagedController{state.controller}));
    // The insertion workers correct transcripts through the one shared client, on their own
    // threads and without the controller mutex.
    app.shell->manage(std::make_shared<controller::ManagedTranscriptCorrector>(controller::ManagedTranscriptCorrector{
        [app_server = state.app_server](const std::string& text, const text::TextCleaner& cleaner) {
          return app_server->correct_transcript(text, cleaner);
        }}));
  }

  // 6. Hotkeys, the Qwen warm-up hand-over, the diagnostics poller.
  CoreController::configure_hotkey(state.controller);
  CoreController::configure_qwen_warmup(state.controller);
  CoreController::start_diagnostics_service(state.controller);

  // 7. The automatic update thread, only when the updater is configured.
  spawn_auto_update_scheduler(app, state.controller,
                              AutoUpdateSchedule{options.update_interval, std::move(options.update_check)});

  // 8. The engine-event pump.
  spawn_detached([channel, controller = state.controller] { run_engine_event_pump(*channel, controller); });

  return state;
}

std::expected<base::Json, std::string> CoreState::config_payload() const {
  auto guard = lock_arc(controller);
  if (!guard) return std::unexpected(guard.error());
  return (*guard)->dispatch(CoreRequest{CoreRequest::GetConfig{}});
}

controller::TrayStateSnapshot CoreState::tray_state_snapshot() const {
  auto guard = controller->lock();
  if (!guard) return controller::TrayStateSnapshot{};
  return (*guard)->tray_state_snapshot();
}

}  // namespace orvix::core
