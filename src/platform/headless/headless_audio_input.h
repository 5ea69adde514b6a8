// An in-memory audio input: the device list is scripted by tests (empty by default) and running
// capture streams receive whatever samples a test pushes, or a WAV file played as the microphone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio_input.h"

namespace orvix::platform {

// A WAV file played as the microphone.
struct WavPlayback {
  std::filesystem::path path;
  // 1: real time; 4: four times as fast; 0: each block as soon as the previous one was taken.
  double speed = 1.0;
  // Frames per delivery, as a device's buffer would give them (20 ms at 16 kHz).
  size_t block_frames = 320;
  // Once the file has been played, go on delivering silence at the same pace, as a microphone in a
  // quiet room would (never with speed 0).
  bool silence_after = true;
};

// Samples of a WAV file (PCM 8/16/24/32-bit or float 32/64-bit, any channel count) as floats in
// [-1, 1], interleaved, with the file's rate and channel count.
struct DecodedWav {
  std::vector<float> samples;
  double sample_rate = 0;
  uint32_t channels = 0;
};
std::expected<DecodedWav, std::string> decode_wav_file(const std::filesystem::path& path);
// Mixes (averaging to mono, or copying mono to every channel) and resamples linearly.
std::vector<float> convert_samples(const DecodedWav& wav, const CaptureFormat& format);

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
  // The next `count` open_capture calls fail with this text; later ones go on as before.
  void fail_next_opens(size_t count, std::string message);

  // Delivers the samples (interleaved, in the streams' format) to every running stream, on the
  // calling thread, which stands in for the audio thread. Returns how many streams got them.
  size_t push_samples(std::span<const float> samples);
  size_t running_streams() const;
  // What each open_capture call asked for, failed ones included.
  std::vector<CaptureOptions> open_requests() const;

  // Every stream opened from now on plays the file from its start, converted to the stream's
  // format, on a thread of its own; stopping the stream ends it. Fails when the file cannot be read.
  std::expected<void, std::string> play_wav(const WavPlayback& playback);
  // Streams opened later get only pushed samples; running players go on.
  void stop_wav();
  // How many streams have been given the whole file so far, and a wait for that count.
  size_t completed_playbacks() const;
  bool wait_for_completed_playbacks(size_t count, std::chrono::milliseconds timeout) const;

  struct StreamState;
  struct PlaybackProgress {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    size_t completed = 0;
  };

 private:
  std::vector<std::shared_ptr<StreamState>> live_streams() const;

  mutable std::mutex mutex_;
  std::vector<RawInputDevice> devices_;
  std::optional<uint32_t> default_device_;
  std::optional<CaptureFormat> format_;
  bool voice_processing_available_ = false;
  std::optional<std::string> open_failure_;
  size_t failing_opens_ = 0;
  std::string failing_open_message_;
  std::vector<CaptureOptions> requests_;
  std::vector<std::weak_ptr<StreamState>> streams_;
  std::optional<WavPlayback> playback_;
  std::shared_ptr<const DecodedWav> playback_audio_;
  std::shared_ptr<PlaybackProgress> progress_ = std::make_shared<PlaybackProgress>();
};

}  // namespace orvix::platform
