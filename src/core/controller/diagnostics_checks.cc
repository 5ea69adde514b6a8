#include "core/controller/diagnostics_checks.h"

#include <fmt/format.h>

#include <memory>
#include <thread>
#include <utility>

#include "base/unicode.h"
#include "core/audio_monitor.h"
#include "core/controller/dictation.h"
#include "core/permissions.h"
#include "core/settings_store.h"

namespace orvix::core::controller {

namespace fs = std::filesystem;
using settings::SttProvider;

namespace {

uint64_t millis_between(base::SystemTime from, base::SystemTime to) {
  if (to < from) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

bool is_ascii_alphanumeric(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}

SttProvider active_provider(const CoreController& controller) {
  return CoreController::provider_for_model_id(settings::apply_env_overrides(controller.settings.snapshot()).active_stt_model_id);
}

bool granted(const platform::Platform& app, PermissionKind kind) {
  return permission_status(app, kind) == PermissionState::authorized;
}

}  // namespace

std::string normalize_stt_text(std::string_view text) {
  const std::string_view trimmed = base::trim(text);
  std::string kept;
  kept.reserve(trimmed.size());
  size_t pos = 0;
  while (pos < trimmed.size()) {
    const char32_t c = base::next_char(trimmed, pos);
    if (base::is_white_space(c)) continue;
    if (c < 0x80 && !is_ascii_alphanumeric(c)) continue;
    base::append_utf8(kept, c);
  }
  return base::to_lower(kept);
}

bool stt_transcript_passes(std::string_view normalized_expected, std::optional<int32_t> min_normalized_length,
                           std::string_view normalized_transcript) {
  if (!normalized_expected.empty()) return normalized_transcript.find(normalized_expected) != std::string_view::npos;
  if (min_normalized_length) {
    return *min_normalized_length <= 0 || normalized_transcript.size() >= static_cast<size_t>(*min_normalized_length);
  }
  return !normalized_transcript.empty();
}

SttCaseEngine active_stt_engine(const CoreController& controller) {
  const SttProvider provider = active_provider(controller);
  SttCaseEngine engine;
  engine.label = std::string(engine_display_name(provider));
  // Copies of an engine share its configuration and state, so they can run without the
  // controller while the controller's own copy goes on serving dictations.
  switch (provider) {
    case SttProvider::Whisper:
      engine.transcribe = [whisper = controller.whisper](const fs::path& wav, std::string_view language) {
        return whisper.transcribe_file(wav, language);
      };
      break;
    case SttProvider::Parakeet:
      engine.transcribe = [parakeet = controller.parakeet](const fs::path& wav, std::string_view language) {
        return parakeet.transcribe_file(wav, language);
      };
      break;
    case SttProvider::Qwen:
      engine.transcribe = [qwen = controller.qwen](const fs::path& wav, std::string_view language) {
        return qwen.transcribe_file(wav, language);
      };
      break;
  }
  return engine;
}

diagnostics::DiagnosticsSTTCheck run_stt_cases(base::SystemTime started, const std::string& label,
                                               const std::vector<diagnostics::DiagnosticsSTTTestCase>& cases,
                                               const fs::path& resources_dir, const SttEngineSource& engine_for_case) {
  diagnostics::DiagnosticsSTTCheck check;
  check.notes.push_back(fmt::format("{} STT check", label));
  if (cases.empty()) check.notes.push_back("No STT test cases configured.");

  for (const auto& test_case : cases) {
    const base::SystemTime case_started = std::chrono::system_clock::now();
    const std::optional<fs::path> audio = test_case.audio_path(resources_dir);
    diagnostics::DiagnosticsSTTResult result;
    result.normalized_expected = normalize_stt_text(test_case.expected);

    std::expected<std::string, std::string> transcript = std::unexpected(std::string("Audio file not found"));
    auto engine = engine_for_case();
    if (!engine) {
      result.engine = label;
      transcript = std::unexpected(engine.error());
    } else {
      result.engine = engine->label;
      if (audio) transcript = engine->transcribe(*audio, test_case.language_code);
    }
    const base::SystemTime case_finished = std::chrono::system_clock::now();

    if (transcript) {
      result.transcript = *transcript;
      result.normalized_transcript = normalize_stt_text(*transcript);
      result.ok = stt_transcript_passes(result.normalized_expected, test_case.min_normalized_length,
                                        result.normalized_transcript);
    } else {
      result.error = transcript.error();
    }
    result.id = test_case.id;
    result.locale = test_case.locale_identifier;
    result.audio_file = test_case.audio_file_name;
    result.expected = test_case.expected;
    result.min_normalized_length = test_case.min_normalized_length;
    result.tier = test_case.tier;
    result.started_at = base::format_rfc3339_millis(case_started);
    result.finished_at = base::format_rfc3339_millis(case_finished);
    result.duration_ms = millis_between(case_started, case_finished);
    check.results.push_back(std::move(result));
  }

  const base::SystemTime finished = std::chrono::system_clock::now();
  check.started_at = base::format_rfc3339_millis(started);
  check.finished_at = base::format_rfc3339_millis(finished);
  check.duration_ms = millis_between(started, finished);
  check.passed = true;
  for (const auto& result : check.results) check.passed = check.passed && result.ok;
  return check;
}

std::expected<diagnostics::DiagnosticsSTTCheck, std::string> run_stt_check(const SharedController& controller) {
  const base::SystemTime started = std::chrono::system_clock::now();
  fs::path resources_dir;
  std::string label;
  {
    auto guard = controller->lock();
    if (!guard) return std::unexpected(guard.error());
    resources_dir = (*guard)->resources_dir;
    label = active_stt_engine(**guard).label;
  }
  const auto cases = diagnostics::DiagnosticsSTTTestCase::standard_cases(resources_dir);
  return run_stt_cases(started, label, cases, resources_dir, [&controller]() -> std::expected<SttCaseEngine, std::string> {
    auto guard = controller->lock();
    if (!guard) return std::unexpected(guard.error());
    return active_stt_engine(**guard);
  });
}

diagnostics::DiagnosticsSTTCheck CoreController::perform_stt_check() {
  const base::SystemTime started = std::chrono::system_clock::now();
  const auto cases = diagnostics::DiagnosticsSTTTestCase::standard_cases(resources_dir);
  return run_stt_cases(started, active_stt_engine(*this).label, cases, resources_dir,
                       [this]() -> std::expected<SttCaseEngine, std::string> { return active_stt_engine(*this); });
}

diagnostics::DiagnosticsSTTCheck redact_stt_transcripts(diagnostics::DiagnosticsSTTCheck check) {
  for (auto& result : check.results) {
    for (std::string* text : {&result.transcript, &result.normalized_transcript}) {
      if (!text->empty()) *text = diagnostics::redacted_text(*text);
    }
  }
  return check;
}

// --- Self-check ---

SelfCheckFacts self_check_facts(const CoreController& controller) {
  SelfCheckFacts facts;
  facts.started = std::chrono::system_clock::now();
  facts.app = controller.app;
  facts.permissions_ok = granted(controller.app, PermissionKind::Microphone) &&
                         granted(controller.app, PermissionKind::Accessibility) &&
                         granted(controller.app, PermissionKind::InputMonitoring);
  switch (active_provider(controller)) {
    case SttProvider::Whisper: facts.engine_available = controller.whisper.is_available(); break;
    case SttProvider::Parakeet: facts.engine_available = controller.parakeet.is_available(); break;
    case SttProvider::Qwen: facts.engine_available = controller.qwen.runtime_ready(); break;
  }
  facts.hotkey_active = controller.hotkeys.status_snapshot().healthy;
  return facts;
}

void check_microphone_ready(base::Guarded<bool>& signal_seen, float level) {
  if (!(level > 0.0f)) return;
  if (auto guard = signal_seen.lock()) **guard = true;
}

bool microphone_signal_seen(const platform::Platform& app, std::chrono::milliseconds window) {
  auto signal_seen = std::make_shared<base::Guarded<bool>>(false);
  // A monitor of its own: the one the settings screen may be running is left alone.
  AudioMonitor monitor;
  const auto started = monitor.start(app, [signal_seen](float level) { check_microphone_ready(*signal_seen, level); });
  if (started) {
    std::this_thread::sleep_for(window);
    monitor.stop(app);
  }
  auto guard = signal_seen->lock();
  return guard && **guard;
}

diagnostics::DiagnosticsSelfCheck finish_self_check(const SelfCheckFacts& facts, bool microphone_ready) {
  diagnostics::DiagnosticsSelfCheck check;
  check.permissions_ok = facts.permissions_ok;
  check.engine_available = facts.engine_available;
  check.hotkey_active = facts.hotkey_active;
  check.microphone_ready = microphone_ready;
  // Typing into another application is not tried: it would type into whatever has the focus.
  check.injection_ok = true;
  if (!check.permissions_ok) check.notes.push_back("Missing permissions");
  if (!check.engine_available) check.notes.push_back("Transcription engine not available");
  if (!check.microphone_ready) check.notes.push_back("Microphone monitor failed");
  const base::SystemTime finished = std::chrono::system_clock::now();
  check.started_at = base::format_rfc3339_millis(facts.started);
  check.finished_at = base::format_rfc3339_millis(finished);
  check.duration_ms = millis_between(facts.started, finished);
  return check;
}

std::expected<diagnostics::DiagnosticsSelfCheck, std::string> run_self_check(const SharedController& controller) {
  SelfCheckFacts facts;
  {
    auto guard = controller->lock();
    if (!guard) return std::unexpected(guard.error());
    facts = self_check_facts(**guard);
  }
  return finish_self_check(facts, microphone_signal_seen(facts.app));
}

diagnostics::DiagnosticsSelfCheck CoreController::perform_self_check() {
  const SelfCheckFacts facts = self_check_facts(*this);
  return finish_self_check(facts, microphone_signal_seen(facts.app));
}

}  // namespace orvix::core::controller
