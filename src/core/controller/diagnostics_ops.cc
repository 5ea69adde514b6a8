// Analytics, diagnostics and update operations of the controller.
#include "core/controller/diagnostics_ops.h"

#include <fmt/format.h>

#include <chrono>

#include "app/app_context.h"
#include "base/files.h"
#include "base/time.h"
#include "base/unicode.h"
#include "core/controller/controller.h"
#include "core/controller/dictation.h"
#include "core/settings_changes.h"
#include "core/stt_test_cases.h"
#include "core/text/cleanup.h"

namespace orvix::core::controller {

namespace fs = std::filesystem;
using settings::SttProvider;

namespace {

constexpr std::size_t kEventNameCap = 128;

std::string package_version(const platform::Platform& app) {
  if (app.shell) {
    if (auto context = app.shell->state<app::ApplicationContext>()) return context->version();
  }
  return app::compiled_build_settings().version;
}

bool permission_granted(const platform::Platform& app, platform::Permission permission) {
  return app.permissions && app.permissions->status(permission) == platform::PermissionStatus::authorized;
}

uint64_t millis_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

}  // namespace

std::string os_version(const platform::Platform& app) {
  if (app.system_info) {
    if (auto version = app.system_info->os_version()) return *version;
  }
  return "unknown";
}

std::expected<void, std::string> write_snapshot(const diagnostics::DiagnosticsSnapshot& snapshot) {
  const fs::path dir = diagnostics::support_dir();
  if (auto made = base::create_private_dirs(dir); !made) return made;
  return base::write_file_atomic(dir / "diagnostics.json", snapshot.to_json_text(), 0600);
}

// --- Analytics ---

void CoreController::track_event_best_effort(std::string_view name, std::optional<analytics::PropertyMap> properties) {
  const std::string_view trimmed = base::trim(name);
  if (trimmed.empty()) return;
  std::string event_name = analytics::truncate_for_analytics(trimmed, kEventNameCap);
  if (properties) *properties = analytics::sanitize_analytics_properties(*properties, analytics::is_safe_property_key);
  analytics->track(analytics_device_id, std::move(event_name), std::move(properties));
}

void CoreController::track_whisper_model_changed_event(const WhisperModelChange& change) {
  analytics::PropertyMap properties;
  switch (change.kind) {
    case WhisperModelChange::Kind::Settings:
    case WhisperModelChange::Kind::Installer:
      properties["source"] = change.kind == WhisperModelChange::Kind::Settings ? "settings" : "installer";
      properties["previous_model_id"] = change.previous_model_id;
      properties["new_model_id"] = change.new_model_id;
      break;
    case WhisperModelChange::Kind::CustomPath:
      properties["source"] = "custom_path";
      properties["had_custom_path"] = change.had_custom_path;
      break;
  }
  track_event_best_effort("Whisper Model Changed", std::move(properties));
}

// --- Diagnostics ---

diagnostics::DiagnosticsSnapshot CoreController::build_diagnostics_snapshot(
    std::optional<diagnostics::DiagnosticsSelfCheck> self_check, std::optional<diagnostics::DiagnosticsSTTCheck> stt_check,
    std::optional<base::Json> openclaw_setup, std::optional<base::Json> action) {
  const diagnostics::DiagnosticsRecorder record = diagnostics::copy_recorder(*recorder);
  const settings::AppSettings effective = effective_settings();
  const SttProvider provider = provider_for_model_id(effective.active_stt_model_id);

  diagnostics::DiagnosticsSnapshot snapshot;
  snapshot.timestamp = base::now_rfc3339_millis();
  snapshot.app_version = package_version(app);
  snapshot.os_version = os_version(app);
  snapshot.state = std::string(as_str(current_state()));
  snapshot.hud.size = std::string(effective.hud_size.as_str());
  snapshot.hud.arming_active = hud_arming->load();
  snapshot.hud.last_error_code = record.last_error_code;
  snapshot.permissions.microphone = permission_granted(app, platform::Permission::microphone);
  snapshot.permissions.accessibility = permission_granted(app, platform::Permission::accessibility);
  snapshot.permissions.input_monitoring = permission_granted(app, platform::Permission::input_monitoring);
  snapshot.audio_input = audio_input_status();

  const HotkeyRuntimeStatus hotkey = hotkeys.status_snapshot();
  snapshot.hotkey.active = hotkey.enabled;
  snapshot.hotkey.healthy = hotkey.healthy;
  snapshot.hotkey.listener_started = hotkey.listener_started;
  snapshot.hotkey.last_listener_started_at = diagnostics::time_text(hotkey.listener_started_at);
  snapshot.hotkey.last_listener_heartbeat_at = diagnostics::time_text(hotkey.last_heartbeat_at);
  snapshot.hotkey.last_raw_event_at = diagnostics::time_text(hotkey.last_raw_event_at);
  snapshot.hotkey.last_callback_at = diagnostics::time_text(hotkey.last_callback_at);
  snapshot.hotkey.mode = effective.hotkeys.hold_enabled ? "hold" : "off";
  snapshot.hotkey.last_down = diagnostics::time_text(record.last_hotkey_down);
  snapshot.hotkey.last_up = diagnostics::time_text(record.last_hotkey_up);
  snapshot.hotkey.last_toggle = diagnostics::time_text(record.last_hotkey_toggle);
  snapshot.hotkey.error = hotkey.last_error;

  snapshot.engine.name = std::string(engine_display_name(provider));
  switch (provider) {
    case SttProvider::Whisper:
      snapshot.engine.model = whisper.model_name();
      snapshot.engine.summary = whisper.diagnostics_summary();
      break;
    case SttProvider::Parakeet:
      snapshot.engine.model = parakeet.model_name();
      snapshot.engine.summary = parakeet.diagnostics_summary();
      break;
    case SttProvider::Qwen:
      snapshot.engine.model = qwen.model_name();
      snapshot.engine.summary = qwen.diagnostics_summary();
      break;
  }
  snapshot.cleanup = text::TextCleaner{effective.cleanup_enabled, effective.cleanup_fix_grammar,
                                       effective.cleanup_remove_fillers, effective.cleanup_smart_punctuation,
                                       effective.cleanup_professional_tone}
                         .summary();
  snapshot.last_partial = record.last_partial;
  snapshot.last_final = record.last_final;
  snapshot.last_insert = record.last_insert;
  snapshot.mic_level = record.mic_level;
  snapshot.mic_peak = record.mic_peak;
  snapshot.last_error = record.last_error;
  snapshot.log_path = logger.log_path();
  snapshot.self_check = std::move(self_check);
  snapshot.stt_check = std::move(stt_check);
  snapshot.openclaw_integration = std::move(openclaw_setup);
  snapshot.action = std::move(action);
  return snapshot;
}

void CoreController::copy_diagnostics() {
  const std::string text = build_diagnostics_snapshot(std::nullopt, std::nullopt, std::nullopt, std::nullopt).to_json_text();
  if (app.pasteboard) (void)app.pasteboard->write_text(text);
}

void CoreController::open_logs() {
  if (app.workspace) (void)app.workspace->reveal(logger.log_path());
}

diagnostics::DiagnosticsSTTCheck CoreController::perform_stt_check() {
  diagnostics::DiagnosticsSTTCheck check;
  const auto started = std::chrono::steady_clock::now();
  check.started_at = base::now_rfc3339_millis();
  const SttProvider provider = effective_provider();
  check.passed = true;
  for (const auto& test_case : diagnostics::DiagnosticsSTTTestCase::standard_cases(resources_dir)) {
    diagnostics::DiagnosticsSTTResult result;
    const auto case_started = std::chrono::steady_clock::now();
    result.id = test_case.id;
    result.engine = std::string(engine_display_name(provider));
    result.locale = test_case.locale_identifier;
    result.audio_file = test_case.audio_file_name;
    result.expected = test_case.expected;
    result.min_normalized_length = test_case.min_normalized_length;
    result.tier = test_case.tier;
    result.started_at = base::now_rfc3339_millis();
    if (auto audio = test_case.audio_path(resources_dir); !audio) {
      result.error = "Audio file not found";
    } else {
      std::expected<std::string, std::string> transcript = std::unexpected(std::string());
      switch (provider) {
        case SttProvider::Whisper: transcript = whisper.transcribe_file(*audio, test_case.language_code); break;
        case SttProvider::Parakeet: transcript = parakeet.transcribe_file(*audio, test_case.language_code); break;
        case SttProvider::Qwen: transcript = qwen.transcribe_file(*audio, test_case.language_code); break;
      }
      if (transcript) {
        result.transcript = *transcript;
        result.normalized_transcript = base::to_lower(base::trim(*transcript));
        result.normalized_expected = base::to_lower(base::trim(test_case.expected));
        result.ok = result.normalized_transcript.find(result.normalized_expected) != std::string::npos;
      } else {
        result.error = transcript.error();
      }
    }
    result.finished_at = base::now_rfc3339_millis();
    result.duration_ms = millis_between(case_started, std::chrono::steady_clock::now());
    check.passed = check.passed && result.ok;
    check.results.push_back(std::move(result));
  }
  check.finished_at = base::now_rfc3339_millis();
  check.duration_ms = millis_between(started, std::chrono::steady_clock::now());
  return check;
}

diagnostics::DiagnosticsSelfCheck CoreController::perform_self_check() {
  diagnostics::DiagnosticsSelfCheck check;
  const auto started = std::chrono::steady_clock::now();
  check.started_at = base::now_rfc3339_millis();
  check.permissions_ok = permission_granted(app, platform::Permission::microphone) &&
                         permission_granted(app, platform::Permission::accessibility) &&
                         permission_granted(app, platform::Permission::input_monitoring);
  const settings::AppSettings effective = effective_settings();
  check.engine_available = provider_runtime_ready(effective, provider_for_model_id(effective.active_stt_model_id));
  check.hotkey_active = hotkeys.status_snapshot().enabled;
  check.microphone_ready = permission_granted(app, platform::Permission::microphone);
  check.injection_ok = false;
  check.notes.push_back("Injection test is not available yet.");
  check.finished_at = base::now_rfc3339_millis();
  check.duration_ms = millis_between(started, std::chrono::steady_clock::now());
  return check;
}

void CoreController::start_diagnostics_service(const SharedController&) {}

// --- Updates ---

void CoreController::set_pending_update_version(std::optional<std::string> version) {
  if (settings.snapshot().pending_update_version == version) return;
  settings::set_pending_update_version(settings, std::move(version));
  refresh_tray_menu();
}

void CoreController::clear_applied_pending_update_if_needed() {
  const auto pending = settings.snapshot().pending_update_version;
  if (!pending || *pending != package_version(app)) return;
  settings::clear_pending_update_version(settings);
  refresh_tray_menu();
}

}  // namespace orvix::core::controller
