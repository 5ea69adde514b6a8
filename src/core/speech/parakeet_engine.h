// The dictation engine for the Parakeet and SenseVoice models (sherpa-onnx-offline). A dictation
// records the microphone into a temporary WAV file; when it stops, a silent recording gives an
// empty final at once, any other is handed to a detached transcription thread that runs the
// recogniser over it and sends the final or the error on the engine-event channel. Writes no log
// lines.
//
// Every copy of the engine shares its configuration, recording slot and generation counter.
// `cancel` raises the generation, and so does a start twice (its cancel, then its new capture); a
// recording's result is sent only while the counter still equals the recording's value, and its
// recogniser run is killed as soon as the counter moves on (or after the runner's time limit).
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
#include "core/audio_capture.h"
#include "core/speech/engine_support.h"
#include "core/speech/parakeet_runner.h"
#include "core/transcription_event.h"
#include "platform/platform.h"

namespace orvix::core::speech {

// language_label_for_code of the configured code.
std::string language_label(const ParakeetConfig& config);

// A recording whose session peak is below this is silent: no recogniser runs.
inline constexpr float kParakeetSilencePeak = 0.003f;

class ParakeetEngine : public RecordingEngine<ParakeetConfig> {
 public:
  // Empty recording slot, generation 0.
  ParakeetEngine(EngineEventSender events, ParakeetConfig config);

  // Cancels what is in progress, checks that the program and the model resolve ("Parakeet binary
  // not found.", "Parakeet model not found."), then raises the generation and starts the capture.
  // Succeeds without doing anything while a recording is already held. The app handle, the
  // preview flag and the preview model id are accepted for the shared engine call shape and
  // ignored.
  std::expected<void, std::string> start(const platform::Platform& app, bool streaming_preview,
                                         std::optional<std::string> preview_model_id);
  // Returns at once; the outcome arrives as one event (none when nothing was recorded).
  void stop_recording(const platform::Platform& app);
  // One recorded file outside a dictation, on the caller's thread: the language code replaces the
  // configured one; the runner's time limit, no generation, no event, the file is left as it is.
  std::expected<std::string, std::string> transcribe_file(const std::filesystem::path& wav_path,
                                                          std::string_view language_code) const;

  // What the capture of the recording in progress resolved to at its start.
  std::optional<audio_capture::AudioCaptureResolvedInfo> capture_info() const;
  bool is_available() const;
  std::string model_name() const;
  std::string diagnostics_summary() const;
};

}  // namespace orvix::core::speech
