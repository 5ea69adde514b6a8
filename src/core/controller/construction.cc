// Building the controller and its start-up actions.
#include <fmt/format.h>

#include <cstdlib>

#include "app/app_context.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "core/controller/controller.h"
#include "core/controller/dictation.h"
#include "core/controller/threads.h"
#include "core/settings_changes.h"
#include "core/speech/speech_paths.h"

namespace orvix::core::controller {

namespace fs = std::filesystem;
using settings::AppSettings;

// --- Resource directory and application identity ---

std::optional<fs::path> bundle_resource_directory(const std::optional<fs::path>& executable) {
  if (!executable || executable->empty()) return std::nullopt;
  return executable->parent_path().parent_path() / "Resources";
}

std::expected<fs::path, std::string> resolve_resource_directory(const platform::Platform& app) {
  if (app.shell) {
    if (auto registered = app.shell->state<ResourceDirectory>()) return registered->path;
  }
  if (auto bundled = bundle_resource_directory(speech::speech_paths::current_executable())) return *bundled;
  return std::unexpected(std::string("unknown executable path"));
}

std::string app_identifier(const platform::Platform& app) {
  if (app.shell) {
    if (auto context = app.shell->state<app::ApplicationContext>()) return context->identifier();
  }
  return app::compiled_build_settings().identifier;
}

std::string_view runtime_channel(std::string_view identifier) { return app::build_channel(identifier); }

bool updates_configured(const platform::Platform& app) {
  if (app.shell) {
    if (auto context = app.shell->state<app::ApplicationContext>()) return context->plugin_config("updater") != nullptr;
  }
  return !app::compiled_build_settings().updater_endpoint.empty();
}

std::string CoreController::app_identifier() const { return controller::app_identifier(app); }

std::string_view CoreController::runtime_channel() const {
  return controller::runtime_channel(controller::app_identifier(app));
}

// --- Construction ---

CoreController::CoreController(platform::Platform app_handle, settings::SettingsStore settings_store,
                               EventEmitterHandle event_emitter, diagnostics::DiagnosticsLogger log,
                               EngineEventSender events, speech::WhisperEngine whisper_engine,
                               speech::ParakeetEngine parakeet_engine, speech::QwenEngine qwen_engine)
    : app(std::move(app_handle)),
      settings(std::move(settings_store)),
      emitter(std::move(event_emitter)),
      logger(std::move(log)),
      recorder(diagnostics::make_shared_recorder()),
      history(nullptr),
      hotkeys(app.key_tap),
      whisper(std::move(whisper_engine)),
      parakeet(std::move(parakeet_engine)),
      qwen(std::move(qwen_engine)),
      engine_events(std::move(events)),
      state(std::make_shared<base::Guarded<AppState>>(AppState::Idle)),
      session_source(std::make_shared<base::Guarded<DictationSessionSource>>(DictationSessionSource::Manual)),
      pending_start(std::make_shared<base::Guarded<std::optional<PendingDictationStart>>>()),
      activity(std::make_shared<ActivityCounters>()),
      last_activity(std::make_shared<base::Guarded<std::optional<speech::activity_gate::DictationActivity>>>()),
      low_audio_skipped(std::make_shared<std::atomic<bool>>(false)),
      live_session(std::make_shared<base::Guarded<std::shared_ptr<LiveDictationSession>>>()),
      hud_generation(std::make_shared<std::atomic<uint64_t>>(0)),
      hud_error_generation(std::make_shared<std::atomic<uint64_t>>(0)),
      meter_generation(std::make_shared<std::atomic<uint64_t>>(0)),
      watchdog_generation(std::make_shared<std::atomic<uint64_t>>(0)),
      watchdog_timer(std::make_shared<DeadlineTimer>()),
      preview_generation(std::make_shared<std::atomic<uint64_t>>(0)),
      hud_preview_active(std::make_shared<std::atomic<bool>>(false)),
      hud_arming(std::make_shared<std::atomic<bool>>(false)),
      dictation_generation(std::make_shared<std::atomic<uint64_t>>(0)),
      openclaw_status(std::make_shared<base::Guarded<std::optional<OpenClawStatusRecord>>>()) {}

CoreController::~CoreController() {
  if (meter_generation) meter_generation->fetch_add(1);
}

CoreController CoreController::create(platform::Platform app, settings::SettingsStore settings,
                                      EventEmitterHandle emitter, diagnostics::DiagnosticsLogger logger,
                                      EngineEventSender engine_events, ControllerOptions options) {
  settings.attach_log(logger);
  // The stored settings decide the device id: a stored non-blank id is kept exactly as it is.
  const AppSettings stored = settings.snapshot();
  const std::optional<std::string>& stored_id = stored.analytics.analytics_device_id;
  const std::string device_id =
      stored_id && !base::trim(*stored_id).empty() ? *stored_id : base::uuid_v4();
  if (!stored_id || *stored_id != device_id) settings::set_analytics_device_id(settings, device_id);

  // Engines run on the effective settings; the overrides are never written back.
  const AppSettings effective = settings::apply_env_overrides(settings.snapshot());
  speech::WhisperEngine whisper(engine_events, whisper_config_from_settings(effective));
  // What the recognisers printed may be the transcript: their failure texts follow the log's redaction.
  whisper.set_redact_output(logger.redact);
  // The event and the HUD carry one sentence; what whisper-cli printed is kept here.
  whisper.set_failure_log([logger](const std::string& line) { logger.log("whisper: " + line); });
  speech::ParakeetEngine parakeet(engine_events, parakeet_config_from_settings(effective));
  parakeet.set_redact_output(logger.redact);
  speech::QwenEngine qwen(engine_events, qwen_config_from_settings(effective), logger);

  CoreController controller(app, std::move(settings), std::move(emitter), logger, std::move(engine_events),
                            std::move(whisper), std::move(parakeet), std::move(qwen));
  controller.timings = options.timings;

  controller.resources_dir =
      speech::speech_paths::app_resources_in(resolve_resource_directory(app).value_or(fs::path(".")));

  const std::string built_in = options.analytics_project_token.value_or(std::string(analytics::built_in_project_token()));
  const std::string token = base::trim(built_in).empty() ? std::string() : built_in;
  controller.analytics = options.analytics_sink_factory ? options.analytics_sink_factory(token)
                                                        : std::make_shared<analytics::MixpanelAnalyticsSink>(token);
  controller.analytics_device_id = device_id;
  controller.analytics->set_device_id(device_id);
  controller.analytics->set_os(kOsName);
  controller.analytics->set_runtime_channel(std::string(controller::runtime_channel(controller::app_identifier(app))));
  controller.analytics->set_user_id(controller.analytics_user_id);

  // Read when first used, or once the program has started (see load_history_in_background).
  controller.history = std::make_shared<base::Guarded<history::HistoryStore>>(
      history::HistoryStore::deferred(diagnostics::support_dir() / history::kHistoryFileName, controller.logger));
  return controller;
}

// --- Start ---

void CoreController::start() {
  logger.log("core start");
  log_audio_inputs();

  analytics_upsert_user_profile_best_effort(settings.snapshot());
  track_event_best_effort("App Launched", analytics::PropertyMap{
                                              {"platform", kOsName},
                                              {"launch_context", "startup"},
                                              {"onboarding_completed", settings.snapshot().onboarding_completed},
                                          });

  // The stored provider decides, not the effective one: an override does not warm Qwen up. Where
  // the runtime cannot run, a warm-up would only start its interpreter to fail.
  if (settings::kQwenRuntimeRunsHere && settings.snapshot().stt_provider == settings::SttProvider::Qwen) {
    qwen.prewarm_with_reason("app_start");
  }
  sync_qwen_capture_mode();

  const std::string_view channel = runtime_channel();
  if (channel != "dev" && channel != "preview") return;
  const char* raw = std::getenv("ORVIX_HUD_PREVIEW_MODE");
  if (raw == nullptr || !base::is_valid_utf8(raw)) return;
  const std::string mode(base::trim(raw));
  if (mode.empty()) return;
  if (auto started = start_hud_preview(*this, mode); started) {
    logger.log(fmt::format("hud preview: auto-start {}", mode));
  } else {
    logger.log(fmt::format("hud preview: auto-start failed ({})", started.error()));
  }
}

}  // namespace orvix::core::controller
