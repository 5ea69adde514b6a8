// Microphone capture into one 16 kHz mono 16-bit WAV file, with the two meter values (last block
// peak and session peak) that the controller's meter thread reads while the user speaks.
//
// The capture runs on the process-wide platform audio input (set_audio_input); the same input
// also answers the device listing of core/audio_devices.h unless a test installs its own source.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/guarded.h"
#include "platform/audio_input.h"

namespace orvix::core::audio_capture {

// The audio input every capture and device listing uses. Start-up installs the real backend; until
// then (and after set_audio_input(nullptr)) it is an input with no devices whose captures fail.
void set_audio_input(std::shared_ptr<platform::AudioInput> input);
std::shared_ptr<platform::AudioInput> audio_input();

// A private folder (0700, owned by us) under the system temp dir for temporary recordings, created
// when missing: "orvix-audio-<uid>", made private when it is open to other users. A name another
// user got first is never used: then a fresh "orvix-audio-XXXXXX" of this process serves instead,
// locked while the process lives and removed, once empty, at its end.
std::expected<std::filesystem::path, std::string> private_audio_dir();
// "orvix-audio-<uid>" of this user.
std::string private_audio_dir_name();
// The name of such a fresh folder, of any process.
bool is_fallback_audio_dir_name(std::string_view name);
// This process found the folder open to other users and made it private: what it held then may be
// someone else's doing.
bool was_made_private(const std::filesystem::path& dir);
// At the end of the process: the fresh folder it made goes, when nothing is left in it.
void remove_fallback_audio_dir();
// A fresh path in that folder: "orvix-{stem}-{uuid}.wav", noted as a private temporary file of
// this run (speech::temp_files), which its user removes through temp_files::remove.
std::expected<std::filesystem::path, std::string> temp_recording_path(std::string_view stem);

struct AudioCaptureOptions {
  std::optional<std::string> preferred_input_id;
  std::optional<std::string> preferred_input_name;
  // Ask for the echo-cancelling voice-processing input (the Whisper and Parakeet engines do).
  bool voice_processing = false;
  bool operator==(const AudioCaptureOptions&) const = default;
};

struct AudioCaptureResolvedInfo {
  std::optional<std::string> requested_id;  // trimmed; absent when not given or blank
  std::optional<std::string> requested_name;
  std::optional<std::string> active_device_id;  // the device the resolution chose
  std::optional<std::string> active_device_name;
  std::optional<std::string> fallback_reason;  // "preferred_input_unavailable"
  bool used_fallback = false;
  // The plain input path is in use ("hal_input" in the diagnostics, else "voice_processing").
  bool hal_input = true;
  bool voice_processing_requested = false;
  bool voice_processing_active = false;  // always !hal_input
  bool operator==(const AudioCaptureResolvedInfo&) const = default;
};

// The open recording file (unbuffered) and the sample bytes appended to it so far.
struct WavWriter {
  int fd = -1;
  uint32_t data_bytes = 0;
  WavWriter() = default;
  explicit WavWriter(int descriptor) : fd(descriptor) {}
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter();
};

// x clamped to [-1, 1], times 32767, rounded half away from zero; NaN gives 0.
int16_t float_to_pcm16(float x);

// What the capture's audio-thread callback shares with the session: four values, each behind its
// own mutex, never two held at once.
struct CaptureShared {
  base::Guarded<WavWriter> writer;
  base::Guarded<float> level;  // peak of the last block, 0..1
  base::Guarded<float> peak;   // largest block peak since the start, 0..1
  // Largest block peak since the last take_reading_peak, 0..1: a reader that polls less often than
  // blocks arrive (the level monitor) sees every block, not only the last one.
  base::Guarded<float> reading_peak;
  // Whether any delivery came in since the start.
  std::atomic<bool> heard{false};
  explicit CaptureShared(int fd) : writer(std::in_place, fd) {}

  // One delivery of mono samples: convert, update the three levels, append to the file. A failed
  // write drops the rest of the block and leaves the byte count as it was.
  void deliver(std::span<const float> samples);
};

// How long a running capture may deliver nothing before it counts as not recording.
inline constexpr std::chrono::milliseconds kSilentStreamLimit{500};
// The failure of a capture that nothing came in on.
inline constexpr const char* kNoSoundFromMicrophone = "No sound came from the microphone, so nothing was recorded.";

class AudioCaptureSession {
 public:
  // Resolves the input device, creates the WAV file (header with zero sizes) and starts capturing.
  static std::expected<AudioCaptureSession, std::string> start(const std::filesystem::path& path,
                                                               const AudioCaptureOptions& options);

  AudioCaptureSession(AudioCaptureSession&&) noexcept = default;
  AudioCaptureSession& operator=(AudioCaptureSession&&) noexcept = default;
  // Dropped without a stop: the capture ends and the file keeps its zero sizes.
  ~AudioCaptureSession();

  // (level, peak); a value whose lock is poisoned reads 0. The level is 0 once the stream has
  // failed: nothing comes in any more.
  std::pair<float, float> meter_snapshot() const;
  // Whether the microphone delivered anything yet.
  bool heard() const;
  // Why this capture did not record what the microphone heard, in a sentence for the user: the
  // stream's own failure, or nothing delivered for kSilentStreamLimit since the start (a working
  // input delivers every few tens of milliseconds, silence included). None while it records.
  std::optional<std::string> failure() const;
  // The largest block peak since the previous call (since the start for the first), then starts
  // the next span at 0; a poisoned value reads 0.
  float take_reading_peak();
  AudioCaptureResolvedInfo resolved_info() const { return info_; }
  const std::filesystem::path& path() const { return path_; }

  // Ends the capture (no sample arrives afterwards), sets the level to 0 (the peak stays),
  // patches the header and, with discard, deletes the file. A failed patch keeps the file.
  std::expected<void, std::string> stop_inner(bool discard);
  // stop_inner without discard; the session is consumed whatever the outcome.
  std::expected<AudioCaptureResolvedInfo, std::string> stop() &&;

 private:
  AudioCaptureSession(std::filesystem::path path, AudioCaptureResolvedInfo info, std::shared_ptr<CaptureShared> shared,
                      std::unique_ptr<platform::CaptureStream> stream)
      : path_(std::move(path)), info_(std::move(info)), shared_(std::move(shared)), stream_(std::move(stream)) {}
  void end_stream();
  bool stream_failed() const;

  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::filesystem::path path_;
  AudioCaptureResolvedInfo info_;
  std::shared_ptr<CaptureShared> shared_;
  std::unique_ptr<platform::CaptureStream> stream_;
};

// A linear peak (0 to 1) as a recorder's peak power in decibels: -160 for silence and below.
float peak_power_db(float linear_peak);

// An id as the device listing writes it: optional "+", then decimal digits fitting 32 bits.
std::optional<uint32_t> parse_device_id(std::string_view id);

}  // namespace orvix::core::audio_capture
