// Controller services that the state machine and the start-up use: the tray snapshot and menu
// refresh, the audio input status with its log lines, and the Qwen always-armed capture.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/tray.h"
#include "core/audio_devices.h"
#include "core/controller/controller.h"

namespace orvix::core::controller {

namespace {

// The Debug form of an optional text: None, or Some("…") with string-literal escapes.
std::string debug_optional(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string out = "Some(\"";
  for (unsigned char c : *text) {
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
  }
  out += "\")";
  return out;
}

bool microphone_authorized(const platform::Platform& app) {
  return app.permissions && app.permissions->status(platform::Permission::microphone) ==
                                platform::PermissionStatus::authorized;
}

}  // namespace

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
  std::optional<speech::ParakeetCaptureInfo> capture;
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
                         debug_optional(status.preferred_name), debug_optional(status.active_device_name),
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
