// An in-memory audio input: the device list is scripted by tests (empty by default) and running
// capture streams receive whatever samples a test pushes.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio_input.h"

namespace orvix::platform {

class HeadlessAudioInput final : public AudioInput {
 public:
  std::vector<RawInputDevice> devices() override;
  std::optional<uint32_t> default_input_device() override;
  // A requested device must be listed; without one the default input (if any) is used. The
  // stream delivers the scripted format, or else the caller's preferred one.
  std::expected<std::unique_ptr<CaptureStream>, std::string> open_capture(
      const CaptureOptions& options, SampleCallback on_samples) override;

  void set_devices(std::vector<RawInputDevice> devices);
  void set_default_input_device(std::optional<uint32_t> id);
  void set_capture_format(std::optional<CaptureFormat> format);
  // Whether a request for voice processing gets it (default: no).
  void set_voice_processing_available(bool available);
  // While set, open_capture fails with this text.
  void set_open_failure(std::optional<std::string> message);

  // Delivers the samples (interleaved, in the streams' format) to every running stream, on the
  // calling thread, which stands in for the audio thread. Returns how many streams got them.
  size_t push_samples(std::span<const float> samples);
  size_t running_streams() const;
  // What each open_capture call asked for, failed ones included.
  std::vector<CaptureOptions> open_requests() const;

  struct StreamState;

 private:
  std::vector<std::shared_ptr<StreamState>> live_streams() const;

  mutable std::mutex mutex_;
  std::vector<RawInputDevice> devices_;
  std::optional<uint32_t> default_device_;
  std::optional<CaptureFormat> format_;
  bool voice_processing_available_ = false;
  std::optional<std::string> open_failure_;
  std::vector<CaptureOptions> requests_;
  std::vector<std::weak_ptr<StreamState>> streams_;
};

}  // namespace orvix::platform
