#include "core/controller/diagnostics_snapshot.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "app/app_context.h"
#include "base/files.h"
#include "base/time.h"
#include "base/unicode.h"
#include "core/controller/controller.h"
#include "core/controller/dictation.h"
#include "core/permissions.h"
#include "core/text/cleanup.h"

namespace orvix::core::controller {

namespace fs = std::filesystem;
using settings::SttProvider;

namespace {

bool granted(const platform::Platform& app, PermissionKind kind) {
  return permission_status(app, kind) == PermissionState::authorized;
}

std::string cleanup_summary(const settings::AppSettings& plain) {
  return text::TextCleaner{plain.cleanup_enabled, plain.cleanup_fix_grammar, plain.cleanup_remove_fillers,
                           plain.cleanup_smart_punctuation, plain.cleanup_professional_tone}
      .summary();
}

// An optional name as the report shows it: None, or Some("…") with quotes, backslashes and
// control characters escaped.
std::string quoted_option(const std::optional<std::string>& name) {
  if (!name) return "None";
  std::string out = "Some(\"";
  size_t pos = 0;
  while (pos < name->size()) {
    const char32_t c = base::next_char(*name, pos);
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else {
          base::append_utf8(out, c);
        }
    }
  }
  out += "\")";
  return out;
}

std::string yes_no(bool value) { return value ? "Yes" : "No"; }

}  // namespace

std::string package_version(const platform::Platform& app) {
  if (app.shell) {
    if (auto context = app.shell->state<app::ApplicationContext>()) return context->version();
  }
  return app::compiled_build_settings().version;
}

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

std::string diagnostics_report(const diagnostics::DiagnosticsSnapshot& s) {
  std::vector<std::string> lines;
  lines.push_back("Orvix Diagnostics Report");
  lines.push_back(fmt::format("App Version: {} ({})", s.app_version, s.build));
  lines.push_back(fmt::format("OS: {}", s.os_version));
  lines.push_back(fmt::format("State: {}", s.state));
  lines.push_back(fmt::format("Permissions: {} | {} | {}", s.permissions.microphone ? "Mic:OK" : "Mic:No",
                              s.permissions.accessibility ? "AX:OK" : "AX:No",
                              s.permissions.input_monitoring ? "Input:OK" : "Input:No"));
  const diagnostics::AudioInputStatus& audio = s.audio_input;
  lines.push_back(fmt::format("Audio Input: preferred={} active={} backend={} fallback={} voice_processing={}",
                              quoted_option(audio.preferred_name), quoted_option(audio.active_device_name),
                              audio.backend.value_or("unknown"), audio.used_fallback, audio.voice_processing_active));
  if (audio.risk_reason) lines.push_back(fmt::format("Audio Input Risk: {} ({})", audio.risk, *audio.risk_reason));
  const diagnostics::HotkeyStatus& hotkey = s.hotkey;
  lines.push_back(fmt::format("Hotkey: {} | Healthy: {} | Listener Started: {} | Mode: {}",
                              hotkey.active ? "Configured" : "Inactive", yes_no(hotkey.healthy),
                              yes_no(hotkey.listener_started), hotkey.mode));
  if (hotkey.error && !hotkey.error->empty()) lines.push_back(fmt::format("Hotkey Error: {}", *hotkey.error));
  if (hotkey.last_raw_event_at) lines.push_back(fmt::format("Hotkey Last Raw Event: {}", *hotkey.last_raw_event_at));
  if (hotkey.last_callback_at) lines.push_back(fmt::format("Hotkey Last Callback: {}", *hotkey.last_callback_at));
  lines.push_back(fmt::format("Engine: {} | Model: {}", s.engine.name, s.engine.model));
  lines.push_back(fmt::format("Transcription: {}", s.engine.summary));
  lines.push_back(fmt::format("Cleanup: {}", s.cleanup));
  lines.push_back(fmt::format("Last Partial: {}", s.last_partial));
  lines.push_back(fmt::format("Last Final: {}", s.last_final));
  lines.push_back(fmt::format("Last Insert: {}", s.last_insert));
  lines.push_back(fmt::format("Mic Level: last={:.2f} peak={:.2f}", s.mic_level, s.mic_peak));
  lines.push_back(fmt::format("Last Error: {}", s.last_error));
  lines.push_back(fmt::format("Log Path: {}", s.log_path));
  return fmt::format("{}", fmt::join(lines, "\n"));
}

diagnostics::DiagnosticsSnapshot redact_transcripts(diagnostics::DiagnosticsSnapshot snapshot) {
  for (std::string* text : {&snapshot.last_partial, &snapshot.last_final, &snapshot.last_insert}) {
    if (!text->empty()) *text = diagnostics::redacted_text(*text);
  }
  return snapshot;
}

// --- The controller's diagnostics operations ---

std::string CoreController::hotkey_manager_mode() const { return settings.snapshot().hotkeys.hold_enabled ? "hold" : "off"; }

diagnostics::DiagnosticsSnapshot CoreController::build_diagnostics_snapshot(
    std::optional<diagnostics::DiagnosticsSelfCheck> self_check, std::optional<diagnostics::DiagnosticsSTTCheck> stt_check,
    std::optional<base::Json> openclaw_setup, std::optional<base::Json> action) {
  diagnostics::DiagnosticsSnapshot snapshot;

  // In the order the sources are read: settings, recorder, permissions, audio input, hotkeys,
  // engine, state; then the clock.
  const settings::AppSettings plain = settings.snapshot();
  const diagnostics::DiagnosticsRecorder record = diagnostics::copy_recorder(*recorder);

  snapshot.permissions.microphone = granted(app, PermissionKind::Microphone);
  snapshot.permissions.accessibility = granted(app, PermissionKind::Accessibility);
  snapshot.permissions.input_monitoring = granted(app, PermissionKind::InputMonitoring);
  snapshot.audio_input = audio_input_status();

  const HotkeyRuntimeStatus hotkey = hotkeys.status_snapshot();
  snapshot.hotkey.active = hotkey.enabled;
  snapshot.hotkey.healthy = hotkey.healthy;
  snapshot.hotkey.listener_started = hotkey.listener_started;
  snapshot.hotkey.last_listener_started_at = diagnostics::time_text(hotkey.last_listener_started_at);
  snapshot.hotkey.last_listener_heartbeat_at = diagnostics::time_text(hotkey.last_listener_heartbeat_at);
  snapshot.hotkey.last_raw_event_at = diagnostics::time_text(hotkey.last_raw_event_at);
  snapshot.hotkey.last_callback_at = diagnostics::time_text(hotkey.last_callback_at);
  snapshot.hotkey.mode = plain.hotkeys.hold_enabled ? "hold" : "off";
  snapshot.hotkey.last_down = diagnostics::time_text(record.last_hotkey_down);
  snapshot.hotkey.last_up = diagnostics::time_text(record.last_hotkey_up);
  snapshot.hotkey.last_toggle = diagnostics::time_text(record.last_hotkey_toggle);
  snapshot.hotkey.error = hotkey.last_error;

  const SttProvider provider = effective_provider();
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

  const AppState current = current_state();
  bool queued_start = false;
  if (auto guard = pending_start->lock()) queued_start = (*guard)->has_value();
  snapshot.hud.size = std::string(plain.hud_size.as_str());
  snapshot.hud.arming_active = hud_arming->load();
  snapshot.hud.warmup_active = current == AppState::Idle && queued_start;
  if (snapshot.hud.warmup_active) {
    snapshot.hud.warmup_message = fmt::format("Warming up {}…", engine_display_name(effective_provider()));
  }
  snapshot.hud.last_error_code = record.last_error_code;
  snapshot.hud.error_active = hud_error_current() && !record.last_error.empty();

  snapshot.timestamp = base::now_rfc3339_millis();
  snapshot.app_version = package_version(app);
  snapshot.build = "-";
  snapshot.os_version = os_version(app);
  snapshot.state = std::string(as_str(current));

  snapshot.cleanup = cleanup_summary(plain);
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

diagnostics::DiagnosticsSnapshot CoreController::exported_diagnostics_snapshot(
    std::optional<diagnostics::DiagnosticsSelfCheck> self_check, std::optional<diagnostics::DiagnosticsSTTCheck> stt_check,
    std::optional<base::Json> openclaw_setup, std::optional<base::Json> action) {
  diagnostics::DiagnosticsSnapshot snapshot = build_diagnostics_snapshot(
      std::move(self_check), std::move(stt_check), std::move(openclaw_setup), std::move(action));
  return logger.redact ? redact_transcripts(std::move(snapshot)) : snapshot;
}

void CoreController::copy_diagnostics() {
  const std::string report =
      diagnostics_report(exported_diagnostics_snapshot(std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  // Without a clipboard the report is dropped; a refused write is ignored.
  if (app.pasteboard) (void)app.pasteboard->write_text(report);
}

std::expected<void, std::string> open_log_file(const platform::Platform& app, const std::string& log_path) {
  // The log file itself, in the desktop's handler for text files.
  if (!app.workspace) return std::unexpected(fmt::format("No program can open {}.", log_path));
  return app.workspace->open_url(base::file_uri(log_path));
}

}  // namespace orvix::core::controller
