// Live (chunked) dictation: the microphone is recorded as a row of short WAV chunks, each cut at a
// pause or after a few seconds and transcribed at once by the active engine; the chunk texts go to
// the controller as live chunk events while the user still speaks. At the stop all kept chunks are
// joined and transcribed once more as a whole, and that text is the live final.
//
// A session owns a private folder (0700) under the system temp dir that holds its chunks (0600)
// and the joined file; both clean-ups remove it with everything in it. Its threads (capture, chunk
// worker, final pass) never take the controller mutex: they reach the controller only through the
// engine-event channel.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/guarded.h"
#include "core/audio_capture.h"
#include "core/diagnostics.h"
#include "core/settings.h"
#include "core/speech/parakeet_engine.h"
#include "core/speech/qwen_engine.h"
#include "core/speech/whisper_engine.h"
#include "core/transcription_event.h"

namespace orvix::core::controller {

inline constexpr const char* kLiveCaptureStartTimedOut = "Timed out starting live dictation capture.";

// The cut rules and waits of a session.
struct LiveDictationLimits {
  std::chrono::milliseconds poll{80};
  // A chunk is cut once its whole seconds exceed this (so at the first poll at or after 4 s).
  std::chrono::seconds longest_whole_seconds{3};
  // Since the last poll at or above active_level_min.
  std::chrono::milliseconds pause{500};
  // The shortest chunk a pause may cut, and the shortest chunk kept.
  std::chrono::milliseconds shortest{300};
  uint32_t most_pending_jobs = 3;
  std::chrono::milliseconds start_wait{5000};
};

// The engine that transcribes the chunks and the joined file, with its language code.
class LiveDictationProvider {
 public:
  static LiveDictationProvider whisper(speech::WhisperEngine engine, std::string language_code);
  static LiveDictationProvider parakeet(speech::ParakeetEngine engine, std::string language_code);
  static LiveDictationProvider qwen(speech::QwenEngine engine, std::string language_code);

  settings::SttProvider provider() const;
  const std::string& language_code() const { return language_code_; }
  // The engine's transcribe_file with the path and the language, on the calling thread.
  std::expected<std::string, std::string> transcribe(const std::filesystem::path& wav) const;

 private:
  using Engine = std::variant<speech::WhisperEngine, speech::ParakeetEngine, speech::QwenEngine>;
  LiveDictationProvider(Engine engine, std::string language_code)
      : engine_(std::move(engine)), language_code_(std::move(language_code)) {}
  Engine engine_;
  std::string language_code_;
};

// What the stop hands to the final pass.
struct LiveDictationStopResult {
  std::filesystem::path final_wav;
  std::filesystem::path chunk_dir;
  std::optional<std::thread> chunk_worker;

  // Joins the chunk worker, deletes the joined file and removes the chunk folder; failures are
  // ignored.
  void cleanup_after_final();
};

// A running session; the controller's live slot holds it by shared handle, and so do its threads.
class LiveDictationSession : public std::enable_shared_from_this<LiveDictationSession> {
 public:
  // Creates the chunk folder, starts the chunk worker and the capture thread and waits (at most
  // limits.start_wait) for the first chunk's capture to start. A failure leaves no thread running
  // and no folder behind: the folder's I/O error, the capture's own message, or
  // kLiveCaptureStartTimedOut.
  static std::expected<std::shared_ptr<LiveDictationSession>, std::string> start(
      LiveDictationProvider provider, audio_capture::AudioCaptureOptions options, EngineEventSender events,
      diagnostics::DiagnosticsLogger logger, LiveDictationLimits limits = {});

  ~LiveDictationSession();
  LiveDictationSession(const LiveDictationSession&) = delete;
  LiveDictationSession& operator=(const LiveDictationSession&) = delete;

  // (level of the last poll, highest capture peak of the session); a poisoned value reads 0.
  std::pair<float, float> meter_snapshot() const;
  // Stores one poll's level and raises the session's highest peak.
  void record_level(float level, float capture_peak);

  const std::filesystem::path& chunk_dir() const { return chunk_dir_; }
  // The kept chunk files, in recording order (empty when the list is poisoned).
  std::vector<std::filesystem::path> chunks() const;
  bool chunk_streaming() const { return chunk_streaming_.load(); }
  void disable_chunk_streaming() { chunk_streaming_.store(false); }
  uint32_t pending_jobs() const { return pending_jobs_.load(); }

  // Streaming off, stop on, and the capture thread joined: it finishes its current chunk within
  // one poll. Called with the controller mutex held; the capture thread never takes it.
  void stop_capture();
  // Joins the chunk worker and removes the chunk folder with everything in it, failures ignored.
  // The worker may be transcribing a chunk: that wait happens on a thread of its own, so that the
  // caller (the controller, holding its mutex) never waits for a recogniser.
  void cleanup_without_final();
  // The chunk worker's handle, taken out of the session (none when already taken or poisoned).
  std::optional<std::thread> take_chunk_worker();

 private:
  LiveDictationSession(std::filesystem::path chunk_dir, LiveDictationLimits limits);

  void run_capture_loop(audio_capture::AudioCaptureOptions options, diagnostics::DiagnosticsLogger logger,
                        std::shared_ptr<base::Channel<std::filesystem::path>> jobs,
                        std::shared_ptr<base::Channel<std::expected<void, std::string>>> started);
  void run_chunk_worker(const LiveDictationProvider& provider, base::Channel<std::filesystem::path>& jobs,
                        const EngineEventSender& events, const diagnostics::DiagnosticsLogger& logger);
  // Keeps a finished chunk in the list and, unless the stop ended it, queues it for the worker.
  void keep_chunk(const std::filesystem::path& chunk, bool ended_by_stop, base::Channel<std::filesystem::path>& jobs);

  std::filesystem::path chunk_dir_;
  LiveDictationLimits limits_;
  mutable base::Guarded<float> last_level_{0.0f};
  mutable base::Guarded<float> max_peak_{0.0f};
  mutable base::Guarded<std::vector<std::filesystem::path>> chunks_;
  std::atomic<uint32_t> pending_jobs_{0};
  base::Guarded<std::optional<std::thread>> capture_thread_;
  base::Guarded<std::optional<std::thread>> chunk_worker_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> chunk_streaming_{true};
};

// "chunk_0000.wav", "chunk_0001.wav", …
std::string live_chunk_file_name(uint32_t index);

// The stop of a live dictation: the capture stopped, then the kept chunks joined into
// "final-{uuid}.wav" and transcribed on a thread of its own, which sends the live final (or the
// error) and removes every file of the session. Without a kept chunk an empty live final is sent
// at once; a failed join is logged ("live dictation: stop failed: {}") and sent as an error. Does
// not wait for the final pass.
void stop_live_dictation_session(const std::shared_ptr<LiveDictationSession>& session, LiveDictationProvider provider,
                                 const EngineEventSender& events, const diagnostics::DiagnosticsLogger& logger);

}  // namespace orvix::core::controller
