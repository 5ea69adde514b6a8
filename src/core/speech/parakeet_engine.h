// The Parakeet engine handle (sherpa-onnx-offline): copies share the engine's state.
//
// Status operations are complete. Recording and transcription are not wired to audio capture
// and the recogniser yet: start resolves the program and the model and then reports that capture
// is unavailable; transcribe_file reports the recogniser unavailable; no capture is ever held.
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
#include "core/transcription_event.h"
#include "platform/platform.h"

namespace orvix::core::speech {

// The Parakeet engine's configuration, copied out of the effective settings without trimming.
struct ParakeetConfig {
  std::string model_id;
  std::optional<std::string> model_path;
  std::optional<std::string> binary_path;
  std::string language_code = "auto";
  std::optional<std::string> preferred_input_id;
  std::optional<std::string> preferred_input_name;
  bool save_recordings = false;
  bool operator==(const ParakeetConfig&) const = default;
};

std::string language_label(const ParakeetConfig& config);

// What the capture of a recording in progress resolved to.
struct ParakeetCaptureInfo {
  std::optional<std::string> active_device_id;
  std::optional<std::string> active_device_name;
  bool used_fallback = false;
  std::optional<std::string> fallback_reason;
  bool hal_input = false;  // the plain hardware input unit is in use
  bool voice_processing_requested = false;
  bool voice_processing_active = false;
  bool operator==(const ParakeetCaptureInfo&) const = default;
};

class ParakeetEngine {
 public:
  ParakeetEngine(EngineEventSender events, ParakeetConfig config);

  std::expected<void, std::string> start(const platform::Platform& app, bool streaming_preview,
                                         std::optional<std::string> preview_model_id);
  void stop_recording(const platform::Platform& app);
  void cancel(const platform::Platform& app);
  std::expected<std::string, std::string> transcribe_file(const std::filesystem::path& wav_path,
                                                          std::string_view language_code) const;
  void update_config(ParakeetConfig config);
  ParakeetConfig config_snapshot() const;

  std::optional<MeterReading> meter_snapshot() const;
  // None when no recording holds capture details (always, until capture is wired in).
  std::optional<ParakeetCaptureInfo> capture_info() const;
  bool is_available() const;
  std::string model_name() const;
  std::string diagnostics_summary() const;
  uint64_t generation() const;

  // Stands in for the capture's meter until recording is wired in.
  void set_meter_reading(std::optional<MeterReading> reading);

 private:
  struct Shared {
    EngineEventSender events;
    base::Guarded<ParakeetConfig> config;
    base::Guarded<std::optional<MeterReading>> recording_meter;
    std::atomic<uint64_t> generation{0};
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvix::core::speech
