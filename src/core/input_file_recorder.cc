#include "core/input_file_recorder.h"

#include <unistd.h>

#include <system_error>

#include "core/wav.h"

namespace orvix::core::audio_capture {

namespace fs = std::filesystem;

std::expected<std::unique_ptr<platform::AudioRecorder>, std::string> InputFileRecorder::create(
    const fs::path& path, const platform::RecorderSettings& settings) {
  if (settings != platform::RecorderSettings{}) return std::unexpected(std::string("Unsupported recorder settings."));
  return std::unique_ptr<platform::AudioRecorder>(new InputFileRecorder(path));
}

InputFileRecorder::~InputFileRecorder() { stop(); }

void InputFileRecorder::set_metering_enabled(bool enabled) { metering_ = enabled; }

bool InputFileRecorder::prepare_to_record() {
  if (session_) return true;
  auto fd = create_recording_file(path_);
  if (!fd) return false;
  const bool written = write_wav_header_placeholder(*fd).has_value();
  ::close(*fd);
  return written;
}

bool InputFileRecorder::record() {
  if (session_) return true;
  // The capture writes the placeholder header anew and then the samples after it.
  auto session = AudioCaptureSession::start(path_, AudioCaptureOptions{});
  if (!session) return false;
  session_.emplace(std::move(*session));
  peak_db_ = platform::kSilencePowerDb;
  return true;
}

void InputFileRecorder::stop() {
  if (!session_) return;
  (void)std::move(*session_).stop();
  session_.reset();
}

bool InputFileRecorder::delete_recording() {
  if (session_) return false;
  std::error_code error;
  fs::remove(path_, error);
  return !error;
}

void InputFileRecorder::update_meters() {
  if (!metering_ || !session_) {
    peak_db_ = platform::kSilencePowerDb;
    return;
  }
  peak_db_ = peak_power_db(session_->take_reading_peak());
}

float InputFileRecorder::peak_power(uint32_t channel) { return channel == 0 ? peak_db_ : platform::kSilencePowerDb; }

platform::AudioRecorderFactory input_file_recorders() { return &InputFileRecorder::create; }

}  // namespace orvix::core::audio_capture
