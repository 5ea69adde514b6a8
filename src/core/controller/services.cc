// Controller services: onboarding and its latch, the hotkey listener sync, the Qwen always-armed
// capture and warm-up hand-over, launch at login, the audio input status with its log lines, the
// tray snapshot and menu refresh, and the developer-only gate.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/tray.h"
#include "base/unicode.h"
#include "core/audio_devices.h"
#include "core/controller/controller.h"
#include "core/controller/dictation.h"
#include "core/settings_changes.h"

namespace orvix::core::controller {

namespace {

bool microphone_authorized(const platform::Platform& app) {
  return app.permissions && app.permissions->status(platform::Permission::microphone) ==
                                platform::PermissionStatus::authorized;
}

bool accessibility_trusted(const platform::Platform& app) { return app.accessibility && app.accessibility->is_trusted(); }

bool input_monitoring_allowed(const platform::Platform& app) {
  return app.permissions && app.permissions->status(platform::Permission::input_monitoring) ==
                                platform::PermissionStatus::authorized;
}

// The warm-up callback's body: runs on the Qwen warm-up thread once its last warm-up has ended.
void on_qwen_warmup_idle(const SharedController& shared) {
  auto guard = shared->lock();
  if (!guard) return;
  CoreController& controller = **guard;
  if (controller.qwen.pending_prewarms() > 0) return;
  const std::optional<PendingDictationStart> pending = take_pending_dictation_start(*controller.pending_start);
  if (!pending) return;
  emit_dictation_warmup(controller, false, pending->source, pending->provider);
  if (controller.current_state() != AppState::Idle) return;

  const settings::AppSettings effective = settings::apply_env_overrides(controller.settings.snapshot());
  const settings::SttProvider current = CoreController::provider_for_model_id(effective.active_stt_model_id);
  if (current == pending->provider) {
    controller.logger.log(fmt::format("dictation warmup: auto-start source={} provider={}", as_str(pending->source),
                                      pending->provider.as_str()));
    start_listening(controller);
    if (controller.current_state() == AppState::Listening) {
      if (auto source = controller.session_source->lock()) **source = pending->source;
    }
  } else {
    controller.logger.log(fmt::format("dictation warmup: dropped pending start source={} provider={} current_provider={}",
                                      as_str(pending->source), pending->provider.as_str(), current.as_str()));
  }
}

}  // namespace

std::string debug_optional_text(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string out = "Some(\"";
  const std::string_view bytes = *text;
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    // C1 controls are U+0080..U+009F: 0xC2 0x80..0x9F in UTF-8.
    if (c == 0xC2 && i + 1 < bytes.size()) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out += fmt::format("\\u{{{:x}}}", next);
        i += 2;
        continue;
      }
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += "\")";
  return out;
}

std::string debug_optional_pid(const std::optional<int32_t>& pid) {
  return pid ? fmt::format("Some({})", *pid) : std::string("None");
}

SharedController managed_controller(const platform::Platform& app) {
  auto managed = app.shell ? app.shell->state<ManagedController>() : nullptr;
  return managed ? managed->controller.lock() : nullptr;
}

std::expected<void, std::string> ensure_dev_tools_enabled(std::string_view app_identifier) {
  if (app_identifier == "com.orvix.app.preview" || app_identifier == "com.orvix.app.dev") return {};
  return std::unexpected(std::string(kDevToolsOnly));
}

// --- Onboarding ---

OnboardingStatusSnapshot CoreController::onboarding_status_snapshot() const {
  OnboardingStatusSnapshot snapshot;
  snapshot.microphone_authorized = microphone_authorized(app);
  snapshot.accessibility_trusted = accessibility_trusted(app);
  snapshot.input_monitoring_allowed = input_monitoring_allowed(app);
  const settings::AppSettings effective = effective_settings();
  const settings::SttProvider provider = provider_for_model_id(effective.active_stt_model_id);
  snapshot.provider_runtime_ready = provider_runtime_ready(effective, provider);
  snapshot.stt_provider = std::string(provider.as_str());
  snapshot.pending_update_version = effective.pending_update_version;
  snapshot.completed = (snapshot.microphone_authorized && snapshot.accessibility_trusted &&
                        snapshot.input_monitoring_allowed && snapshot.provider_runtime_ready) ||
                       effective.onboarding_completed;
  return snapshot;
}

OnboardingStatusSnapshot CoreController::sync_onboarding_completion() {
  const OnboardingStatusSnapshot snapshot = onboarding_status_snapshot();
  if (!settings.snapshot().onboarding_completed && snapshot.completed) {
    // The latch is this sync's own write, not the change of the request that ran the sync: a file
    // that does not take it fails neither that request nor the status. The next sync tries again.
    settings::FailedSaves latch;
    settings::mark_onboarding_completed(settings);
    if (latch.first()) logger.log(fmt::format("onboarding: the completed setup was not saved: {}", *latch.first()));
    refresh_tray_menu();
  }
  sync_qwen_capture_mode();
  sync_hotkey_listener_state();
  return snapshot;
}

base::Json CoreController::onboarding_status_payload() {
  const OnboardingStatusSnapshot snapshot = sync_onboarding_completion();
  base::Json payload = base::Json::object();
  payload["completed"] = snapshot.completed;
  payload["pendingUpdateVersion"] =
      snapshot.pending_update_version ? base::Json(*snapshot.pending_update_version) : base::Json(nullptr);
  payload["permissions"] = base::Json{{"accessibility", snapshot.accessibility_trusted},
                                      {"inputMonitoring", snapshot.input_monitoring_allowed},
                                      {"microphone", snapshot.microphone_authorized}};
  payload["sttProvider"] = snapshot.stt_provider;
  payload["whisperReady"] = snapshot.provider_runtime_ready;
  return payload;
}

// --- Hotkey listener ---

void CoreController::sync_hotkey_listener_state() {
  const settings::AppSettings effective = effective_settings();
  const OnboardingStatusSnapshot onboarding = onboarding_status_snapshot();
  const bool provider_ready =
      provider_runtime_ready(effective, provider_for_model_id(effective.active_stt_model_id));
  const bool any_enabled = effective.hotkeys.hold_enabled || effective.hotkeys.toggle_enabled;
  const bool prerequisites = effective.onboarding_completed ||
                             (onboarding.microphone_authorized && onboarding.accessibility_trusted && provider_ready);
  if (!(any_enabled && onboarding.input_monitoring_allowed && prerequisites)) {
    hotkeys.stop();
    return;
  }
  const HotkeyRuntimeStatus status = hotkeys.status_snapshot();
  if (status.enabled && !status.healthy) {
    const std::string last_error =
        status.last_error && !status.last_error->empty() ? *status.last_error : std::string("none");
    logger.log(fmt::format("hotkey listener degraded: started={} last_error={}", status.listener_started, last_error));
  }
  hotkeys.start();
  if (hotkeys.repair_if_needed()) logger.log("hotkey listener restart requested");
}

// --- Qwen warm-up hand-over ---

void CoreController::configure_qwen_warmup(const SharedController& controller) {
  auto guard = controller->lock();
  if (!guard) return;
  SharedController captured = controller;
  (*guard)->qwen.set_prewarm_idle_observer([captured] { on_qwen_warmup_idle(captured); });
}

// --- Launch at login ---

void CoreController::sync_launch_at_login_from_os() {
  std::expected<bool, std::string> enabled =
      app.login_items ? app.login_items->is_enabled()
                      : std::expected<bool, std::string>(std::unexpected(std::string("no login item service")));
  if (!enabled) {
    const std::string failure = fmt::format("Failed to read Launch at login state: {}", enabled.error());
    logger.log(fmt::format("launch_at_login sync failed: {}", failure));
    return;
  }
  if (settings.snapshot().launch_at_login == *enabled) return;
  settings::set_launch_at_login(settings, *enabled);
  logger.log(fmt::format("launch_at_login synced to OS login-item state: {}", *enabled));
}

// --- Tray ---

TrayStateSnapshot CoreController::tray_state_snapshot() const {
  const settings::AppSettings stored = settings.snapshot();
  return TrayStateSnapshot{stored.pending_update_version, stored.onboarding_completed,
                           current_state() != AppState::Idle};
}

void CoreController::refresh_tray_menu() const { (void)app::tray::sync_tray_menu(app, tray_state_snapshot()); }

diagnostics::AudioInputStatus CoreController::audio_input_status() const {
  const settings::AppSettings stored = settings.snapshot();
  diagnostics::AudioInputStatus status;
  status.preferred_id = stored.preferred_audio_input_id;
  status.preferred_name = stored.preferred_audio_input_name;

  const audio_devices::ResolvedAudioInput resolved =
      audio_devices::resolve_input_device(stored.preferred_audio_input_id, stored.preferred_audio_input_name);
  std::optional<audio_capture::AudioCaptureResolvedInfo> capture;
  if (effective_provider() == settings::SttProvider::Parakeet) capture = parakeet.capture_info();

  if (!resolved.device) {
    status.risk = "unknown";
  } else {
    status.risk = std::string(audio_devices::to_string(resolved.device->risk));
    status.risk_reason = resolved.device->risk_reason;
  }

  if (capture && capture->active_device_id) {
    status.active_device_id = capture->active_device_id;
  } else if (resolved.device) {
    status.active_device_id = resolved.device->id;
  }
  if (capture && capture->active_device_name) {
    status.active_device_name = capture->active_device_name;
  } else if (resolved.device) {
    status.active_device_name = resolved.device->name;
  }

  status.used_fallback = capture ? capture->used_fallback : resolved.used_fallback;
  status.fallback_reason = capture && capture->fallback_reason ? capture->fallback_reason : resolved.fallback_reason;

  if (capture) {
    status.backend = capture->hal_input ? "hal_input" : "voice_processing";
    status.voice_processing_requested = capture->voice_processing_requested;
    status.voice_processing_active = capture->voice_processing_active;
  } else {
    status.voice_processing_requested = true;
    status.voice_processing_active = false;
  }
  return status;
}

void CoreController::log_audio_inputs() const {
  const audio_devices::InputDeviceNames names = audio_devices::input_device_names();
  const diagnostics::AudioInputStatus status = audio_input_status();
  if (names.names.empty()) {
    logger.log("audio inputs: none detected");
  } else {
    logger.log(fmt::format("audio inputs: {}", fmt::join(names.names, ", ")));
  }
  logger.log(fmt::format("audio default input: {}", names.default_name.value_or("unknown")));
  logger.log(fmt::format("audio selected input: preferred={} active={} fallback={} backend={} voice_processing_active={}",
                         debug_optional_text(status.preferred_name), debug_optional_text(status.active_device_name),
                         status.used_fallback, status.backend.value_or("inactive"), status.voice_processing_active));
}

void CoreController::sync_qwen_capture_mode() {
  const settings::AppSettings effective = effective_settings();
  const bool microphone = microphone_authorized(app);
  bool armed = false;
  if (effective.stt_provider == settings::SttProvider::Qwen && effective.qwen_always_armed_capture) {
    if (effective.onboarding_completed && microphone) {
      armed = true;
    } else {
      logger.log(fmt::format("qwen: always armed gated microphone_authorized={} onboarding_completed={}", microphone,
                             effective.onboarding_completed));
    }
  }
  qwen.set_always_armed(app, armed, "controller_sync");
}

}  // namespace orvix::core::controller
