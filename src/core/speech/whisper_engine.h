// The dictation engine for the Whisper models. A dictation records the microphone into a
// temporary WAV file; when it stops, a silent recording gives an empty final at once, any other is
// handed to a detached transcription thread that runs whisper-cli over it and sends the final or
// the error on the engine-event channel. A failed run is sent as one sentence; the program's
// whole output goes to the failure log the owner gives (set_failure_log), and nowhere else.
//
// Every copy of the engine shares its configuration, recording slot and generation counter (live
// dictation keeps a copy for transcribe_file). `cancel` and every successful `start` raise the
// generation; a recording's result is sent only while the counter still equals the recording's
// value, and its whisper-cli run is killed as soon as the counter moves on.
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

// A transcript at or below this session peak that reads as "thanks" or "thank you" is taken for
// the filler whisper invents for near-silence.
inline constexpr float kWhisperThanksPeakMax = 0.015f;

class WhisperEngine : public RecordingEngine<WhisperConfig> {
 public:
  // Empty recording slot, generation 0.
  WhisperEngine(EngineEventSender events, WhisperConfig config);

  // Cancels what is in progress, checks that the program and the model resolve ("Whisper binary
  // not found.", "Whisper model not found (expected {file})."), then starts the capture. Succeeds
  // without doing anything while a recording is already held. The app handle, the preview flag and
  // the preview model id are accepted for the shared engine call shape and ignored.
  std::expected<void, std::string> start(const platform::Platform& app, bool streaming_preview,
                                         std::optional<std::string> preview_model_id);
  // Returns at once; the outcome arrives as one event (none when nothing was recorded).
  void stop_recording(const platform::Platform& app);
  // One recorded file outside a dictation, on the caller's thread: the language code replaces the
  // configured one; 900 s limit, no cancellation, no event, the file is left as it is.
  std::expected<std::string, std::string> transcribe_file(const std::filesystem::path& wav_path,
                                                          std::string_view language_code) const;

  bool is_available() const;
  std::string model_name() const;
  std::string diagnostics_summary() const;
};

}  // namespace orvix::core::speech
