// The audio recorder of this system: a WAV file recorder over the process-wide audio input
// (core/audio_capture.h). Preparing writes the header with zero sizes, recording streams the
// default input into the file, stopping patches the sizes; the meter reports the peak since the
// previous reading in decibels.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/audio_capture.h"
#include "platform/audio_recorder.h"

namespace orvix::core::audio_capture {

class InputFileRecorder final : public platform::AudioRecorder {
 public:
  // Only the app's recording format can be written (16 kHz mono 16-bit little-endian integer
  // PCM): other settings give "Unsupported recorder settings.".
  static std::expected<std::unique_ptr<platform::AudioRecorder>, std::string> create(
      const std::filesystem::path& path, const platform::RecorderSettings& settings);

  ~InputFileRecorder() override;

  void set_metering_enabled(bool enabled) override;
  bool prepare_to_record() override;
  bool record() override;
  void stop() override;
  bool delete_recording() override;
  void update_meters() override;
  float peak_power(uint32_t channel) override;

 private:
  explicit InputFileRecorder(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
  bool metering_ = false;
  std::optional<AudioCaptureSession> session_;
  float peak_db_ = platform::kSilencePowerDb;
};

// InputFileRecorder::create as a factory.
platform::AudioRecorderFactory input_file_recorders();

}  // namespace orvix::core::audio_capture
