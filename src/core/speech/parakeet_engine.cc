#include "core/speech/parakeet_engine.h"

#include "core/diagnostics.h"
#include "core/speech/model_catalog.h"
#include "core/speech/parakeet_paths.h"

namespace orvix::core::speech {

namespace fs = std::filesystem;

namespace {

ResolvedPath resolve_model(const ParakeetConfig& config) {
  return parakeet_paths::resolve_model(config.model_id, config.model_path, parakeet_paths::resource_dir(),
                                       diagnostics::support_dir());
}

ResolvedPath resolve_binary(const ParakeetConfig& config) {
  return parakeet_paths::resolve_binary(config.binary_path, parakeet_paths::resource_dir(), diagnostics::support_dir());
}

}  // namespace

std::string language_label(const ParakeetConfig& config) { return language_label_for_code(config.language_code); }

ParakeetEngine::ParakeetEngine(EngineEventSender events, ParakeetConfig config)
    : RecordingEngine(std::move(events), std::move(config)) {}

std::expected<void, std::string> ParakeetEngine::start(const platform::Platform& app, bool,
                                                       std::optional<std::string>) {
  cancel(app);
  const ParakeetConfig config = config_snapshot();
  if (!resolve_binary(config).found()) return std::unexpected(std::string("Parakeet binary not found."));
  if (!resolve_model(config).found()) return std::unexpected(std::string("Parakeet model not found."));
  return shared_->recorder.begin("parakeet", RaiseGeneration::kBeforeCapture, [this] {
    const ParakeetConfig current = config_snapshot();
    audio_capture::AudioCaptureOptions options;
    options.preferred_input_id = current.preferred_input_id;
    options.preferred_input_name = current.preferred_input_name;
    options.voice_processing = true;
    return options;
  });
}

void ParakeetEngine::stop_recording(const platform::Platform&) {
  shared_->recorder.finish([this](const RecordingState& recording, float session_peak) {
    RecordingTicket ticket{events_, shared_->recorder.generation(), recording.generation, recording.wav_path};
    // A peak that is not a number does not count as silent.
    if (session_peak < kParakeetSilencePeak) {
      finish_silent_recording(ticket);
      return;
    }
    const ParakeetConfig config = config_snapshot();
    if (config.save_recordings) {
      (void)save_recording_copy(recording.wav_path, engine_recordings_dir(), "parakeet", StampClock::kLocal);
    }
    const bool redact = shared_->redact_output.load();
    spawn_transcription(
        std::move(ticket),
        [config, redact](const RecordingTicket& job) {
          ParakeetRunOpts opts;
          opts.stop = job.generation->stop_flag_for(job.recording_generation);
          opts.redact_output = redact;
          auto result = ParakeetRunner::transcribe(config, job.wav_path, opts);
          if (!result) return TranscriptionEvent::error(std::move(result.error()));
          return TranscriptionEvent::final_text(std::move(*result));
        },
        "Parakeet");
  });
}

std::expected<std::string, std::string> ParakeetEngine::transcribe_file(const fs::path& wav_path,
                                                                        std::string_view language_code) const {
  ParakeetConfig config = config_snapshot();
  config.language_code = std::string(language_code);
  ParakeetRunOpts opts;
  opts.redact_output = shared_->redact_output.load();
  return ParakeetRunner::transcribe(config, wav_path, opts);
}

std::optional<audio_capture::AudioCaptureResolvedInfo> ParakeetEngine::capture_info() const {
  return shared_->recorder.capture_info();
}

bool ParakeetEngine::is_available() const {
  const ParakeetConfig config = config_snapshot();
  return resolve_binary(config).found() && resolve_model(config).found();
}

std::string ParakeetEngine::model_name() const {
  const ParakeetConfig config = config_snapshot();
  return engine_model_name<ParakeetModelCatalog>(config.model_path, config.model_id);
}

std::string ParakeetEngine::diagnostics_summary() const {
  const ParakeetConfig config = config_snapshot();
  const ResolvedPath model = resolve_model(config);
  const ResolvedPath binary = resolve_binary(config);
  return engine_summary_line(model.found() && binary.found(), language_label(config), model, binary);
}

}  // namespace orvix::core::speech
