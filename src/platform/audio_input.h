// Audio input devices and capture streams. The backend delivers float samples in the stream's own
// format; level metering, resampling and writing files belong to the caller.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvix::platform {

// A device as the system lists it, before any filtering: the name or the input channel count is
// absent when it cannot be read.
struct RawInputDevice {
  uint32_t id = 0;
  std::optional<std::string> name;
  std::optional<uint32_t> input_channels;
  // The device records what an output device plays (a sound server's monitor source), not a
  // microphone.
  bool monitor = false;
  bool operator==(const RawInputDevice&) const = default;
};

struct CaptureFormat {
  double sample_rate = 16000.0;
  uint32_t channels = 1;
  bool operator==(const CaptureFormat&) const = default;
};

struct CaptureOptions {
  // None: the system's default input.
  std::optional<uint32_t> device_id;
  // Ask for the echo-cancelling voice-processing input; the backend may not have it.
  bool voice_processing = false;
  // What the caller would like; the stream's info tells what it got.
  CaptureFormat preferred_format;
  bool operator==(const CaptureOptions&) const = default;
};

struct CaptureInfo {
  std::optional<uint32_t> device_id;  // the device selected, when one was
  CaptureFormat format;
  bool voice_processing_active = false;
  bool operator==(const CaptureInfo&) const = default;
};

// A running capture. Stopping (or destroying) it waits until no callback runs any more, so that
// nothing is delivered after stop() returns.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  virtual CaptureInfo info() const = 0;
  virtual void stop() = 0;
  // Why the stream ended by itself (its device went away, the sound server failed), in a
  // sentence for the user; none while it runs. Nothing is delivered after it.
  virtual std::optional<std::string> failure() const { return std::nullopt; }
};

class AudioInput {
 public:
  // Interleaved samples in the stream's format, nominally in [-1, 1]; called on the audio thread,
  // which must not block for long.
  using SampleCallback = std::function<void(std::span<const float> samples)>;

  virtual ~AudioInput() = default;

  // Every device the system lists, in its order; empty when the list cannot be read.
  virtual std::vector<RawInputDevice> devices() = 0;
  // The system's default input device, when there is one.
  virtual std::optional<uint32_t> default_input_device() = 0;

  virtual std::expected<std::unique_ptr<CaptureStream>, std::string> open_capture(
      const CaptureOptions& options, SampleCallback on_samples) = 0;
};

}  // namespace orvix::platform
