// The Whisper engine handle the controller owns: every copy shares the engine's state (event
// sender, configuration, recording slot, generation counter) with the others.
//
// Status operations (configuration, model name, availability, diagnostics line) and
// transcribe_file are complete. Recording is not wired to audio capture yet: start resolves the
// program and the model and then reports that capture is unavailable, and the recording slot only
// carries a meter reading that stands in for the capture's meter.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "core/speech/engine_support.h"
#include "core/speech/whisper_cli.h"
#include "core/transcription_event.h"
#include "platform/platform.h"

namespace orvix::core::speech {

// "{} (model)" with a catalog model's fixed language, else language_label_for_code.
std::string language_label(const WhisperConfig& config);

class WhisperEngine {
 public:
  // `new`: builds the shared state (configuration, empty recording slot, generation 0) only.
  WhisperEngine(EngineEventSender events, WhisperConfig config);

  std::expected<void, std::string> start(const platform::Platform& app, bool streaming_preview,
                                         std::optional<std::string> preview_model_id);
  void stop_recording(const platform::Platform& app);
  void cancel(const platform::Platform& app);
  // One recorded file outside a dictation; the language code replaces the configured one.
  std::expected<std::string, std::string> transcribe_file(const std::filesystem::path& wav_path,
                                                          std::string_view language_code) const;
  // Dropped when the configuration mutex is poisoned.
  void update_config(WhisperConfig config);
  WhisperConfig config_snapshot() const;

  std::optional<MeterReading> meter_snapshot() const;
  bool is_available() const;
  std::string model_name() const;
  std::string diagnostics_summary() const;
  uint64_t generation() const;

  // Stands in for the capture's meter until recording is wired in.
  void set_meter_reading(std::optional<MeterReading> reading);

 private:
  struct Shared {
    EngineEventSender events;
    base::Guarded<WhisperConfig> config;
    base::Guarded<std::optional<MeterReading>> recording_meter;
    std::atomic<uint64_t> generation{0};
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvix::core::speech
