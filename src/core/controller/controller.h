// The application's one controller. The core state builds it once, starts it once and keeps it
// behind its controller mutex until the process ends; every operation here runs with that mutex
// held (or before the controller is shared). Members that threads, timers and callbacks touch are
// shared handles, so those never need the controller itself.
//
// The operations are grouped by concern; each group is implemented in its own file:
// construction and start (construction.cc), the state machine with HUD timing, meter and
// watchdog (state_machine.cc), the configuration payload (config_payload.cc), the controller
// services (services.cc), dictation (dictation_start.cc, dictation_stop.cc), the hotkey wiring (hotkeys.cc), the HUD
// preview (hud_preview.cc), the routing of engine results
// (transcription_events.cc) and the insertion worker (insertion.cc), model management (models.cc),
// diagnostics and analytics (diagnostics_ops.cc), the voice agent and integrations
// (integrations.cc, with the agent gateway's actions in openclaw.cc).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "base/json_text.h"
#include "core/agent/agent.h"
#include "core/analytics.h"
#include "core/audio_monitor.h"
#include "core/controller/activity.h"
#include "core/controller/app_state.h"
#include "core/controller/hotkeys.h"
#include "core/controller/live_dictation.h"
#include "core/controller/openclaw_status.h"
#include "core/controller/services.h"
#include "core/controller/timings.h"
#include "core/controller/tray_state.h"
#include "core/diagnostics.h"
#include "core/diagnostics_recorder.h"
#include "core/event_emitter.h"
#include "core/frontmost_app.h"
#include "core/history.h"
#include "core/install_status.h"
#include "core/requests.h"
#include "core/settings.h"
#include "core/settings_store.h"
#include "core/speech/parakeet_engine.h"
#include "core/speech/qwen_engine.h"
#include "core/speech/whisper_engine.h"
#include "core/status.h"
#include "core/transcription_event.h"
#include "platform/platform.h"

namespace orvix::core::controller {

class CoreController;
class DeadlineTimer;  // threads.h

// The core state's controller handle: the controller behind the controller mutex.
using SharedController = std::shared_ptr<base::Guarded<CoreController>>;

// Registered with the shell (managed state) by whoever shares the controller, so that threads
// that only hold the application handle (the processing watchdog) can reach it. The shell only
// finds the controller through it; the core state owns it (the controller holds the shell).
struct ManagedController {
  std::weak_ptr<base::Guarded<CoreController>> controller;
};

// The controller registered with the shell, while it lives; null without a shell or registration.
SharedController managed_controller(const platform::Platform& app);

// The shell's answer for the application's resource directory. Start-up may register one with the
// shell (managed state); tests register their own folder. Without one the bundle layout rule
// applies (bundle_resource_directory).
struct ResourceDirectory {
  std::filesystem::path path;
};

// For an executable at X/Contents/MacOS/orvix: X/Contents/Resources (the executable's folder's
// parent joined with "Resources"); none when the executable is unknown.
std::optional<std::filesystem::path> bundle_resource_directory(const std::optional<std::filesystem::path>& executable);
// The registered ResourceDirectory, else the bundle rule for the running executable, else an
// error.
std::expected<std::filesystem::path, std::string> resolve_resource_directory(const platform::Platform& app);

// The application identifier: the ApplicationContext registered with the shell (managed state),
// else the identifier this executable was built with.
std::string app_identifier(const platform::Platform& app);
// "dev", "preview" or "prod", compared byte for byte.
std::string_view runtime_channel(std::string_view identifier);
// Whether this build checks for updates at all: the registered ApplicationContext has an
// "updater" entry (a build with an update endpoint and key), else this executable was built with one.
bool updates_configured(const platform::Platform& app);

// A dictation start waiting for the Qwen warm-up.
struct PendingDictationStart {
  DictationSessionSource source = DictationSessionSource::Manual;
  settings::SttProvider provider = settings::SttProvider::Qwen;
  bool operator==(const PendingDictationStart&) const = default;
};

// The agent switches of the settings.
struct AgentSettings {
  bool agent_enabled = false;
  bool agent_confirm_risky = true;
  bool agent_extended_actions_enabled = true;
  bool operator==(const AgentSettings&) const = default;
};

// The change behind a "Whisper Model Changed" event.
struct WhisperModelChange {
  enum class Kind { Settings, CustomPath, Installer };
  Kind kind = Kind::Settings;
  std::string previous_model_id;  // Settings, Installer
  std::string new_model_id;       // Settings, Installer
  bool had_custom_path = false;   // CustomPath

  static WhisperModelChange settings(std::string previous, std::string next) {
    return {Kind::Settings, std::move(previous), std::move(next), false};
  }
  static WhisperModelChange custom_path(bool had_custom_path) { return {Kind::CustomPath, {}, {}, had_custom_path}; }
  static WhisperModelChange installer(std::string previous, std::string next) {
    return {Kind::Installer, std::move(previous), std::move(next), false};
  }
};

// What construction may take from elsewhere than the built-in values; the application passes
// none of these.
struct ControllerOptions {
  ControllerTimings timings;
  // The analytics project token; the build setting when absent.
  std::optional<std::string> analytics_project_token;
  // Builds the sink from the token in place of the analytics service's sink.
  std::function<std::shared_ptr<analytics::AnalyticsSink>(const std::string& token)> analytics_sink_factory;
};

// "error" payload codes: the first of these prefixes with which the trimmed, ASCII-lower-cased
// message starts gives its code: "whisper binary not found" whisper_missing_binary, "whisper
// model not found" whisper_missing_model, "parakeet binary not found" parakeet_missing_binary,
// "parakeet model not found" and "parakeet model is incomplete" parakeet_missing_model, "qwen
// runtime not found" qwen_missing_binary.
std::optional<std::string> error_code_for_message(std::string_view message);
// {"level", "peak"} as numbers, not clamped; a value that is not finite is written as the
// integer 0.
base::Json mic_level_payload(float level, float peak);

inline constexpr const char* kDictationTimedOut = "Dictation timed out while processing.";
// The operating system label of analytics events and profiles.
inline constexpr const char* kOsName = "linux";

class CoreController {
 public:
  // --- Members, in declaration order ---
  platform::Platform app;
  settings::SettingsStore settings;
  EventEmitterHandle emitter;
  diagnostics::DiagnosticsLogger logger;
  diagnostics::SharedDiagnosticsRecorder recorder;
  history::SharedHistoryStore history;
  HotkeyManager hotkeys;
  speech::WhisperEngine whisper;
  speech::ParakeetEngine parakeet;
  speech::QwenEngine qwen;
  EngineEventSender engine_events;
  std::optional<AudioMonitor> mic_monitor;
  std::shared_ptr<base::Guarded<AppState>> state;
  std::shared_ptr<base::Guarded<DictationSessionSource>> session_source;
  std::shared_ptr<base::Guarded<std::optional<PendingDictationStart>>> pending_start;
  std::shared_ptr<ActivityCounters> activity;
  // The statistics of the last finished dictation.
  std::shared_ptr<base::Guarded<std::optional<speech::activity_gate::DictationActivity>>> last_activity;
  std::shared_ptr<std::atomic<bool>> low_audio_skipped;
  std::shared_ptr<base::Guarded<std::shared_ptr<LiveDictationSession>>> live_session;
  std::string live_inserted_text;
  std::shared_ptr<std::atomic<uint64_t>> hud_generation;
  // The HUD generation whose show is an error's (0: none). The error is the HUD's message while
  // that show lasts: until its display time ends or the HUD is shown or hidden for anything else.
  std::shared_ptr<std::atomic<uint64_t>> hud_error_generation;
  std::shared_ptr<std::atomic<uint64_t>> meter_generation;
  std::shared_ptr<std::atomic<uint64_t>> watchdog_generation;
  // Waits out the processing watchdog of the current dictation (one thread for all of them).
  std::shared_ptr<DeadlineTimer> watchdog_timer;
  std::shared_ptr<std::atomic<uint64_t>> preview_generation;
  std::shared_ptr<std::atomic<bool>> hud_preview_active;
  std::shared_ptr<std::atomic<bool>> hud_arming;
  // Raised by every dictation start. An insertion worker carries the value of its dictation and
  // neither types nor changes the state once a newer dictation has started.
  std::shared_ptr<std::atomic<uint64_t>> dictation_generation;
  std::filesystem::path resources_dir;
  // The application that had the focus when the dictation started, and the route that found it
  // ("workspace", "ax_fallback", "unresolved", "timeout" or "diagnostics").
  std::optional<FrontmostApp> captured_target;
  std::string captured_target_resolution = "unresolved";
  // Why the capture of the dictation that stopped last did not record (the microphone went away,
  // or nothing came in): shown as an error once that dictation is over, whatever it kept.
  std::optional<std::string> capture_failure_notice;
  // The core state's install tables, shared with it: a start asks whether the active model is
  // still being installed.
  SharedInstallStatus whisper_install_status = std::make_shared<base::Guarded<ProviderInstallStatus>>();
  SharedInstallStatus parakeet_install_status = std::make_shared<base::Guarded<ProviderInstallStatus>>();
  SharedInstallStatus qwen_install_status = std::make_shared<base::Guarded<ProviderInstallStatus>>();
  std::shared_ptr<analytics::AnalyticsSink> analytics;
  std::string analytics_device_id;
  // An account identity for analytics; nothing in the application sets one.
  std::optional<std::string> analytics_user_id;
  // The agent gateway's last stored verification (openclaw.h).
  OpenClawVerificationCache openclaw_status;
  bool capture_to_diagnostics = false;
  bool mic_monitor_running = false;
  bool live_insertion_active = false;
  // The state machine's delays and periods.
  ControllerTimings timings;

  CoreController(CoreController&&) = default;
  CoreController& operator=(CoreController&&) = delete;
  CoreController(const CoreController&) = delete;
  // The meter of a dictation still listening ends with the controller, and lets go of the engines
  // it reads (whose last copy discards the recording in progress).
  ~CoreController();

  // --- Construction and start ---

  // `CoreController::new`: may write the settings file once (the device id), loads the history
  // file, creates the engines, the hotkey manager and the analytics sink. Writes no log line.
  static CoreController create(platform::Platform app, settings::SettingsStore settings, EventEmitterHandle emitter,
                               diagnostics::DiagnosticsLogger logger, EngineEventSender engine_events,
                               ControllerOptions options = {});
  // The start-up actions; reports nothing to its caller.
  void start();

  // --- State machine ---

  // Idle when the state mutex is poisoned.
  AppState current_state() const;
  void set_state(AppState next);
  void emit_error(const std::string& message);
  void emit_error_with_code(const std::string& message, std::optional<std::string> code);
  // Makes sure the web-view HUD window exists when that host is in use.
  void ensure_hud_window(std::string_view reason);
  // Hides the HUD after the delay unless a later show or hide supersedes it.
  void schedule_hud_hide(std::chrono::milliseconds delay);

  // --- Dispatch ---

  // Carries out one parsed UI request that the router does not serve itself; the reply value or
  // the error text for the UI. Runs with the controller mutex held for the whole call.
  std::expected<base::Json, std::string> dispatch(const CoreRequest& request);

  // --- Configuration payload ---

  base::Json config_payload() const;
  std::expected<base::Json, std::string> ok_config() const;
  std::expected<base::Json, std::string> ok_diagnostics_config() const;

  // --- Controller services ---

  TrayStateSnapshot tray_state_snapshot() const;
  void refresh_tray_menu() const;
  diagnostics::AudioInputStatus audio_input_status() const;
  void log_audio_inputs() const;
  void sync_qwen_capture_mode();
  // The onboarding facts as the system and the settings say now; writes and logs nothing.
  OnboardingStatusSnapshot onboarding_status_snapshot() const;
  // Latches onboarding_completed once the facts hold (never back), then syncs the Qwen capture
  // and the hotkey listener; returns the snapshot taken before the write.
  OnboardingStatusSnapshot sync_onboarding_completion();
  // The setup wizard's status object, after sync_onboarding_completion.
  base::Json onboarding_status_payload();
  // Runs the hotkey listener exactly when a hotkey is enabled and it can work.
  void sync_hotkey_listener_state();
  // Brings the launch_at_login setting in line with the login item; once per start.
  void sync_launch_at_login_from_os();
  // Installs the Qwen warm-up callback that starts (or drops) a dictation start that waited for
  // the warm-up; takes the controller mutex itself.
  static void configure_qwen_warmup(const SharedController& controller);
  std::string app_identifier() const;
  std::string_view runtime_channel() const;

  // --- Dictation pipeline ---

  // Called by the engine-event pump with the controller mutex held (transcription_events.cc).
  void handle_transcription_event(const TranscriptionEvent& event);
  // A "thanks" or "thank you" final of a dictation whose meter never heard speech.
  bool should_discard_final_as_low_audio_hallucination(std::string_view text) const;
  // Ends live typing for the rest of this dictation; logs the reason.
  void disable_live_insertion(std::string_view reason);
  // Hands a final transcript to a new insertion worker (insertion.cc) and returns at once; a
  // blank text only sets the state to idle. perform_injection is false when live dictation has
  // already typed the text.
  void insert_text_impl(const std::string& text, bool perform_injection);
  // {"charCount": Unicode scalar values of the text, "reason": "no_focused_input"}.
  static base::Json clipboard_fallback_payload(std::string_view text);
  // Installs the hotkey callbacks and applies the stored hotkey settings; the listener sync then
  // starts, repairs or stops the listener (hotkeys.cc).
  static void configure_hotkey(const SharedController& controller);
  // Stores the text as the last inserted one and logs it as a transcript; a poisoned recorder
  // does nothing. The transports themselves are in injection.h.
  static void record_insert_best_effort(const diagnostics::SharedDiagnosticsRecorder& recorder, const std::string& text,
                                        const diagnostics::DiagnosticsLogger& logger);

  // --- Model management and engine configuration ---

  // An install job's completion, once the file is in place: selects the model (settings change,
  // engine reload), syncs onboarding, refreshes the tray, records the change for analytics with
  // source "installer" and the stored Whisper model id before the change; the configuration payload.
  // A selection the settings file does not take ends it with the store's text, before the rest.
  std::expected<base::Json, std::string> finish_whisper_install(const std::string& model_id);
  // Stores the installed program and model folder with the id selected, reloads the engines, syncs
  // onboarding and refreshes the tray; the configuration payload. No analytics event. As above
  // when the settings file does not take the change.
  std::expected<base::Json, std::string> finish_parakeet_install(const std::string& model_id,
                                                                 const std::filesystem::path& binary_path,
                                                                 const std::filesystem::path& model_dir);
  // Catalogues first, then the id's prefix; takes no lock.
  static settings::SttProvider provider_for_model_id(std::string_view model_id);
  // Whisper and Parakeet: both the program and the model resolve (with the controller's resource
  // directory); Qwen: the engine's runtime check. Changes nothing.
  bool provider_runtime_ready(const settings::AppSettings& effective, settings::SttProvider provider) const;
  static speech::WhisperConfig whisper_config_from_settings(const settings::AppSettings& effective);
  static speech::ParakeetConfig parakeet_config_from_settings(const settings::AppSettings& effective);
  static speech::QwenConfig qwen_config_from_settings(const settings::AppSettings& effective);
  // Starts the engine that serves the effective active model, with the HUD streaming preview off;
  // only Whisper is given the preview model id. The engine's error, unchanged.
  std::expected<void, std::string> start_active_engine(platform::Platform app_handle,
                                                       std::optional<std::string> preview_model_id);
  // Cancels the engine that serves the effective active model; the other two are left alone.
  void cancel_active_engine(const platform::Platform& app_handle);
  // The install table of a provider.
  const SharedInstallStatus& install_status_for(settings::SttProvider provider) const;

  // --- Live dictation ---

  // The engine (and its language) of the provider that serves the effective active model.
  LiveDictationProvider live_dictation_provider(const settings::AppSettings& effective) const;
  // Stops the session's capture and hands its chunks to the final pass (live_dictation.h), then
  // re-arms the Qwen capture that the live start suspended.
  void stop_live_dictation_session(const std::shared_ptr<LiveDictationSession>& session,
                                   LiveDictationProvider provider);

  // --- Diagnostics, analytics and updates ---

  // Trims the name (blank: nothing sent), keeps 128 characters and sanitised properties, and
  // sends with the device id as the distinct id.
  void track_event_best_effort(std::string_view name, std::optional<analytics::PropertyMap> properties);
  void track_whisper_model_changed_event(const WhisperModelChange& change);
  // Sends the profile update of the analytics user id; nothing without one (always, here).
  void analytics_upsert_user_profile_best_effort(const settings::AppSettings& snapshot);
  // The snapshot as the UI reads it; never fails.
  diagnostics::DiagnosticsSnapshot build_diagnostics_snapshot(std::optional<diagnostics::DiagnosticsSelfCheck> self_check,
                                                              std::optional<diagnostics::DiagnosticsSTTCheck> stt_check,
                                                              std::optional<base::Json> openclaw_setup,
                                                              std::optional<base::Json> action);
  // The same for what leaves the app (clipboard, "diagnostics.json"): transcript texts redacted
  // when the log's redaction switch is on.
  diagnostics::DiagnosticsSnapshot exported_diagnostics_snapshot(std::optional<diagnostics::DiagnosticsSelfCheck> self_check,
                                                                 std::optional<diagnostics::DiagnosticsSTTCheck> stt_check,
                                                                 std::optional<base::Json> openclaw_setup,
                                                                 std::optional<base::Json> action);
  // The plain-text report on the clipboard; nothing when there is no clipboard.
  void copy_diagnostics();
  // "hold" when the hold hotkey is enabled in the settings, else "off".
  std::string hotkey_manager_mode() const;
  // Both checks run whole on the caller's thread, which holds the controller mutex throughout;
  // the request-file service uses run_stt_check and run_self_check (diagnostics_checks.h), which
  // hold it only to read what they need.
  diagnostics::DiagnosticsSTTCheck perform_stt_check();
  diagnostics::DiagnosticsSelfCheck perform_self_check();
  // The request-file service (diagnostics_service.h); in a normal build only when turned on.
  static void start_diagnostics_service(const SharedController& controller);
  void set_pending_update_version(std::optional<std::string> version);
  void clear_applied_pending_update_if_needed();

  // --- Voice agent ---

  agent::AgentContext agent_default_context() const;
  AgentSettings agent_settings() const;
  void emit_agent_event(std::string_view type, base::Json payload) const;

 private:
  CoreController(platform::Platform app, settings::SettingsStore settings, EventEmitterHandle emitter,
                 diagnostics::DiagnosticsLogger logger, EngineEventSender engine_events, speech::WhisperEngine whisper,
                 speech::ParakeetEngine parakeet, speech::QwenEngine qwen);

  settings::AppSettings effective_settings() const;
  settings::SttProvider effective_provider() const;
  // Shows the HUD with the last error now and hides it after the duration unless superseded.
  void show_hud_error_for(std::chrono::milliseconds duration, std::string_view reason);
  // Whether the last error is what the HUD shows now.
  bool hud_error_current() const;
  void show_hud(std::string_view reason);
};

}  // namespace orvix::core::controller
