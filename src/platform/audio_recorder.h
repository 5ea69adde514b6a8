// A recorder of one audio file with level metering, as the system's audio recorder offers it: made
// for a file and its settings, prepared ahead (the file exists as an empty recording), started,
// stopped (the file is complete) and deleted. Recorders are used only on the main thread; the
// handle may travel between threads but every call goes through the shell's main-thread dispatch.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace orvix::platform {

// The four-character code 'lpcm': linear PCM.
inline constexpr uint32_t kLinearPcmFormat = 1819304813;

// What the recorder writes, in the order the system's recorder takes its settings.
struct RecorderSettings {
  uint32_t format_id = kLinearPcmFormat;
  double sample_rate = 16000.0;
  int32_t channels = 1;
  int32_t bit_depth = 16;
  bool is_float = false;
  bool is_big_endian = false;
  bool operator==(const RecorderSettings&) const = default;
};

// The peak power a recorder reports for silence, and when it has no reading.
inline constexpr float kSilencePowerDb = -160.0f;

class AudioRecorder {
 public:
  virtual ~AudioRecorder() = default;

  virtual void set_metering_enabled(bool enabled) = 0;
  // Creates (or empties) the file as a recording without samples; false when it cannot.
  virtual bool prepare_to_record() = 0;
  // Starts recording from the system's default input into the file, preparing it first when
  // needed; false when the input or the file cannot be had.
  virtual bool record() = 0;
  // Ends the recording; the file then holds a complete recording. Nothing when not recording.
  virtual void stop() = 0;
  // Removes the file; refused (false) while recording.
  virtual bool delete_recording() = 0;
  // Takes a new meter reading: the peak since the previous one.
  virtual void update_meters() = 0;
  // The peak power of the last meter reading in decibels (0 is full scale); kSilencePowerDb for
  // silence, for a channel the file does not have and while metering is off.
  virtual float peak_power(uint32_t channel) = 0;
};

// Makes a recorder for a file; the system's error text when it cannot.
using AudioRecorderFactory = std::function<std::expected<std::unique_ptr<AudioRecorder>, std::string>(
    const std::filesystem::path& path, const RecorderSettings& settings)>;

}  // namespace orvix::platform
