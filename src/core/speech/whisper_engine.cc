#include "core/speech/whisper_engine.h"

#include <cmath>

#include <fmt/format.h>

#include "core/diagnostics.h"
#include "core/speech/activity_gate.h"
#include "core/speech/model_catalog.h"
#include "core/speech/transcript_filters.h"
#include "core/speech/whisper_paths.h"

namespace orvix::core::speech {

namespace fs = std::filesystem;

namespace {

bool is_thanks_filler(const std::string& transcript, float session_peak) {
  if (!(session_peak <= kWhisperThanksPeakMax) || !std::isfinite(session_peak)) return false;
  const std::string key = transcript_filters::normalize_discard_key(transcript);
  return key == "thanks" || key == "thank you";
}

ResolvedPath resolve_model(const WhisperConfig& config) {
  return whisper_paths::resolve_model(config.model_id, config.model_path, whisper_paths::resource_dir(),
                                      diagnostics::support_dir());
}

ResolvedPath resolve_binary(const WhisperConfig& config) {
  return whisper_paths::resolve_binary(config.binary_path, whisper_paths::resource_dir(), diagnostics::support_dir());
}

}  // namespace

std::string language_label(const WhisperConfig& config) {
  if (auto model = WhisperModelCatalog::model_for(config.model_id); model && model->language) {
    return fmt::format("{} (model)", *model->language);
  }
  return language_label_for_code(config.language_code);
}

WhisperEngine::WhisperEngine(EngineEventSender events, WhisperConfig config)
    : RecordingEngine(std::move(events), std::move(config)) {}

std::expected<void, std::string> WhisperEngine::start(const platform::Platform& app, bool, std::optional<std::string>) {
  cancel(app);
  if (!resolve_binary(config_snapshot()).found()) return std::unexpected(std::string("Whisper binary not found."));
  const WhisperConfig checked = config_snapshot();
  if (!resolve_model(checked).found()) {
    const auto model = WhisperModelCatalog::model_for(checked.model_id);
    return std::unexpected(
        fmt::format("Whisper model not found (expected {}).", model ? model->file_name : std::string("unknown")));
  }
  return shared_->recorder.begin("whisper", RaiseGeneration::kAfterCapture, [this] {
    const WhisperConfig config = config_snapshot();
    audio_capture::AudioCaptureOptions options;
    options.preferred_input_id = config.preferred_input_id;
    options.preferred_input_name = config.preferred_input_name;
    options.voice_processing = true;
    return options;
  });
}

void WhisperEngine::stop_recording(const platform::Platform&) {
  shared_->recorder.finish([this](const RecordingState& recording, float session_peak) {
    RecordingTicket ticket{events_, shared_->recorder.generation(), recording.generation, recording.wav_path};
    // A peak that is not a number does not count as silent.
    if (activity_gate::gate_config().silence_peak_max > session_peak) {
      finish_silent_recording(ticket);
      return;
    }
    const WhisperConfig config = config_snapshot();
    if (config.save_recordings) {
      (void)save_recording_copy(recording.wav_path, saved_recordings_dir(), "whisper", StampClock::kUtc);
    }
    const bool redact = shared_->redact_output.load();
    WhisperFailureLog log = *shared_->failure_log.lock_ignoring_poison();
    spawn_transcription(
        std::move(ticket),
        [config, session_peak, redact, log = std::move(log)](const RecordingTicket& job) {
          auto result = WhisperRunner::transcribe_session(
              config, job.wav_path, WhisperCancellation{job.generation->counter(), job.recording_generation}, redact,
              log);
          if (!result) return TranscriptionEvent::error(std::move(result.error()));
          if (is_thanks_filler(*result, session_peak)) return TranscriptionEvent::final_text(std::string());
          return TranscriptionEvent::final_text(std::move(*result));
        },
        "Whisper");
  });
}

std::expected<std::string, std::string> WhisperEngine::transcribe_file(const fs::path& wav_path,
                                                                       std::string_view language_code) const {
  WhisperConfig config = config_snapshot();
  config.language_code = std::string(language_code);
  const ResolvedPath model = resolve_model(config);
  if (!model.found()) return std::unexpected(std::string("Whisper model not found"));
  WhisperRunOpts opts;
  opts.time_limit = kWhisperTimeLimit;
  opts.redact_output = shared_->redact_output.load();
  opts.log_failure = *shared_->failure_log.lock_ignoring_poison();
  return WhisperRunner::run_whisper_cli(config, *model.path, wav_path, opts);
}

bool WhisperEngine::is_available() const {
  const WhisperConfig config = config_snapshot();
  return resolve_binary(config).found() && resolve_model(config).found();
}

std::string WhisperEngine::model_name() const {
  const WhisperConfig config = config_snapshot();
  return engine_model_name<WhisperModelCatalog>(config.model_path, config.model_id);
}

std::string WhisperEngine::diagnostics_summary() const {
  const WhisperConfig config = config_snapshot();
  const ResolvedPath model = resolve_model(config);
  const ResolvedPath binary = resolve_binary(config);
  return engine_summary_line(model.found() && binary.found(), language_label(config), model, binary);
}

}  // namespace orvix::core::speech
