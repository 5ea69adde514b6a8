#include "core/speech/whisper_engine.h"

#include <cmath>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/diagnostics.h"
#include "core/speech/activity_gate.h"
#include "core/speech/model_catalog.h"
#include "core/speech/transcript_filters.h"
#include "core/speech/whisper_paths.h"

namespace orvix::core::speech {

namespace fs = std::filesystem;

namespace {

// What one stopped recording's transcription thread owns; it shares only the generation counter.
struct TranscriptionJob {
  EngineEventSender events;
  fs::path wav_path;
  WhisperConfig config;
  std::shared_ptr<std::atomic<uint64_t>> generation;
  uint64_t recording_generation = 0;
  float session_peak = 0.0f;
  bool redact_output = true;

  bool current() const { return generation->load() == recording_generation; }
};

bool is_thanks_filler(const std::string& transcript, float session_peak) {
  if (!(session_peak <= kWhisperThanksPeakMax) || !std::isfinite(session_peak)) return false;
  const std::string key = transcript_filters::normalize_discard_key(transcript);
  return key == "thanks" || key == "thank you";
}

void run_transcription(const TranscriptionJob& job) {
  if (!job.current()) return;
  auto result = WhisperRunner::transcribe_session(job.config, job.wav_path,
                                                  WhisperCancellation{job.generation, job.recording_generation},
                                                  job.redact_output);
  if (!job.current()) return;
  if (!result) {
    send_engine_event(job.events, TranscriptionEvent::error(std::move(result.error())));
  } else if (is_thanks_filler(*result, job.session_peak)) {
    send_engine_event(job.events, TranscriptionEvent::final_text(std::string()));
  } else {
    send_engine_event(job.events, TranscriptionEvent::final_text(std::move(*result)));
  }
}

// The thread deletes its recording whatever happens inside it.
void transcription_thread(TranscriptionJob job) {
  try {
    run_transcription(job);
  } catch (...) {
  }
  remove_file_quietly(job.wav_path);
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
    : events_(std::move(events)), shared_(std::make_shared<Shared>()) {
  *shared_->config.lock_ignoring_poison() = std::move(config);
}

std::expected<void, std::string> WhisperEngine::start(const platform::Platform& app, bool, std::optional<std::string>) {
  cancel(app);
  if (!resolve_binary(config_snapshot()).found()) return std::unexpected(std::string("Whisper binary not found."));
  const WhisperConfig checked = config_snapshot();
  if (!resolve_model(checked).found()) {
    const auto model = WhisperModelCatalog::model_for(checked.model_id);
    return std::unexpected(
        fmt::format("Whisper model not found (expected {}).", model ? model->file_name : std::string("unknown")));
  }

  auto slot = shared_->recording.lock_ignoring_poison();
  if (slot->has_value()) return {};
  auto wav_path = audio_capture::temp_recording_path("whisper");
  if (!wav_path) return std::unexpected(wav_path.error());
  const WhisperConfig config = config_snapshot();
  audio_capture::AudioCaptureOptions options;
  options.preferred_input_id = config.preferred_input_id;
  options.preferred_input_name = config.preferred_input_name;
  options.voice_processing = true;
  auto session = audio_capture::AudioCaptureSession::start(*wav_path, options);
  if (!session) {
    // A capture that failed after creating its file leaves the header behind; it is ours to remove.
    remove_file_quietly(*wav_path);
    return std::unexpected(session.error());
  }
  const uint64_t generation = shared_->generation->fetch_add(1) + 1;
  slot->emplace(WhisperRecordingState{std::move(*session), std::move(*wav_path), generation});
  return {};
}

void WhisperEngine::stop_recording(const platform::Platform&) {
  auto slot = shared_->recording.lock_ignoring_poison();
  if (!slot->has_value()) return;
  WhisperRecordingState recording = std::move(**slot);
  slot->reset();

  const float session_peak = recording.session.meter_snapshot().second;
  (void)std::move(recording.session).stop();

  // A peak that is not a number does not count as silent.
  if (activity_gate::gate_config().silence_peak_max > session_peak) {
    remove_file_quietly(recording.wav_path);
    if (shared_->generation->load() == recording.generation) {
      send_engine_event(events_, TranscriptionEvent::final_text(std::string()));
    }
    return;
  }

  const WhisperConfig config = config_snapshot();
  if (config.save_recordings) (void)save_recording_copy(recording.wav_path, "whisper");

  TranscriptionJob job{events_,
                       recording.wav_path,
                       config,
                       shared_->generation,
                       recording.generation,
                       session_peak,
                       shared_->redact_output.load()};
  try {
    std::thread(transcription_thread, std::move(job)).detach();
  } catch (const std::system_error& error) {
    remove_file_quietly(recording.wav_path);
    if (shared_->generation->load() == recording.generation) {
      send_engine_event(events_, TranscriptionEvent::error(
                                     fmt::format("Whisper transcription could not start: {}", error.what())));
    }
  }
}

void WhisperEngine::cancel(const platform::Platform&) {
  shared_->generation->fetch_add(1);
  auto slot = shared_->recording.lock_ignoring_poison();
  if (!slot->has_value()) return;
  WhisperRecordingState recording = std::move(**slot);
  slot->reset();
  (void)recording.session.stop_inner(true);
  remove_file_quietly(recording.wav_path);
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
  return WhisperRunner::run_whisper_cli(config, *model.path, wav_path, opts);
}

void WhisperEngine::update_config(WhisperConfig config) {
  auto guard = shared_->config.lock();
  if (!guard) return;
  **guard = std::move(config);
}

WhisperConfig WhisperEngine::config_snapshot() const { return *shared_->config.lock_ignoring_poison(); }

std::optional<MeterReading> WhisperEngine::meter_snapshot() const {
  auto slot = shared_->recording.lock_ignoring_poison();
  if (!slot->has_value()) return std::nullopt;
  return (*slot)->session.meter_snapshot();
}

uint64_t WhisperEngine::generation() const { return shared_->generation->load(); }

void WhisperEngine::set_redact_output(bool redact) { shared_->redact_output.store(redact); }

bool WhisperEngine::is_available() const {
  const WhisperConfig config = config_snapshot();
  return resolve_binary(config).found() && resolve_model(config).found();
}

std::string WhisperEngine::model_name() const {
  const WhisperConfig config = config_snapshot();
  if (config.model_path && !config.model_path->empty()) return "Custom Model";
  if (auto model = WhisperModelCatalog::model_for(config.model_id)) return model->display_name;
  return config.model_id;
}

std::string WhisperEngine::diagnostics_summary() const {
  const WhisperConfig config = config_snapshot();
  const ResolvedPath model = resolve_model(config);
  const ResolvedPath binary = resolve_binary(config);
  return engine_summary_line(model.found() && binary.found(), language_label(config), model, binary);
}

}  // namespace orvix::core::speech
