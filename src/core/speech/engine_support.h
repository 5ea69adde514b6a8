// Small pieces the speech engines have in common. The engines share one informal set of
// operations (start, stop_recording, cancel, transcribe_file, update_config, meter_snapshot,
// model_name, diagnostics_summary) but no interface type.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/guarded.h"
#include "base/process.h"
#include "core/audio_capture.h"
#include "core/speech/speech_paths.h"
#include "core/transcription_event.h"
#include "platform/platform.h"

namespace orvix::core::speech {

// (level, peak) of the recording in progress, each a linear amplitude.
using MeterReading = std::pair<float, float>;

// How long one recogniser run may take before it is killed (a hung program must not hold its
// thread and its recording for ever).
inline constexpr std::chrono::seconds kRecogniserTimeLimit{900};

// The language code trimmed; "auto" when that is empty or "auto" in any ASCII case; otherwise the
// trimmed code with its case kept.
std::string language_label_for_code(std::string_view code);

// The last path component, invalid UTF-8 replaced by U+FFFD.
std::string last_component_lossy(const std::string& path);

// "Available: {} | Lang: {} | Model: {} ({}) | Binary: {} ({})": Yes/No, the language label, the
// found model's and program's last components and their kind labels; one that is not found reads
// "Missing" alone, without its kind ("missing") after it.
std::string engine_summary_line(bool available, const std::string& language, const ResolvedPath& model,
                                const ResolvedPath& binary);

// Sends one event; a channel whose receiver is gone drops it without notice.
void send_engine_event(const EngineEventSender& events, TranscriptionEvent event);

// At most this many characters of a recogniser's output are quoted in a failure text (the end,
// where the programs report their error).
inline constexpr size_t kQuotedOutputChars = 2000;

// The quoted part of a failure text: the last `limit` characters, or with redaction
// "[redacted, chars=N]" (output that may hold the transcript, when failures end up in the log).
std::string quote_process_output(const std::string& text, bool redact, size_t limit = kQuotedOutputChars);

// --- Saved copies of recordings ---

// support_dir/Diagnostics/Recordings: the Whisper engine's copies.
std::filesystem::path saved_recordings_dir();
// support_dir/Recordings: the Parakeet and Qwen engines' copies.
std::filesystem::path engine_recordings_dir();

enum class StampClock { kUtc, kLocal };

// "{prefix}-{%Y%m%d-%H%M%S in that clock}-{first 8 hex digits of a new UUID}.wav".
std::string saved_recording_name(std::string_view prefix, StampClock clock);

// Copies a recording byte for byte into `dir` under saved_recording_name(prefix, clock). The
// folder and the copy are private to the user (they hold the user's voice). Returns the copy's
// path, or nothing when the folder or the copy could not be made; callers ignore the failure.
std::optional<std::filesystem::path> save_recording_copy(const std::filesystem::path& wav,
                                                         const std::filesystem::path& dir, std::string_view prefix,
                                                         StampClock clock);

// --- Generations ---

// The counter an engine shares with its transcription threads. Every cancel and every start
// raises it; a recording's result is delivered only while the counter still equals the value the
// recording was given, so a newer start or a cancel makes any older result harmless. Runs that
// asked for a stop flag have it set the moment the counter leaves their generation, so a
// superseded recogniser is killed at once instead of running on to its end.
class EngineGeneration {
 public:
  uint64_t current() const { return value_->load(); }
  bool is_current(uint64_t generation) const { return current() == generation; }
  // Adds 1, sets the stop flag of every run of an older generation, returns the new value.
  uint64_t raise();
  // A flag for one run of `generation`; already set when the counter has moved on.
  std::shared_ptr<base::CancelFlag> stop_flag_for(uint64_t generation);
  // The bare counter, for runners that poll it.
  const std::shared_ptr<std::atomic<uint64_t>>& counter() const { return value_; }

 private:
  std::shared_ptr<std::atomic<uint64_t>> value_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::mutex runs_mutex_;
  std::vector<std::pair<uint64_t, std::weak_ptr<base::CancelFlag>>> runs_;
};

// --- The recording slot ---

// The dictation being recorded.
struct RecordingState {
  audio_capture::AudioCaptureSession session;
  std::filesystem::path wav_path;
  audio_capture::AudioCaptureResolvedInfo capture_info;  // as the session reported it at its start
  uint64_t generation = 0;
};

// When a start gives its recording a new generation: once the capture runs (Whisper), or before
// the capture is tried, so that a failed capture still counts (Parakeet).
enum class RaiseGeneration { kAfterCapture, kBeforeCapture };

// One stopped recording on its way to a transcript.
struct RecordingTicket {
  EngineEventSender events;
  std::shared_ptr<EngineGeneration> generation;
  uint64_t recording_generation = 0;
  std::filesystem::path wav_path;

  bool current() const { return generation->is_current(recording_generation); }
};

// The recording slot and the generation that every copy of an engine shares. The slot's mutex is
// taken before the engine's configuration mutex, never after.
class EngineRecorder {
 public:
  EngineRecorder() = default;
  EngineRecorder(const EngineRecorder&) = delete;
  EngineRecorder& operator=(const EngineRecorder&) = delete;
  // A recording still held when the last copy of the engine goes is discarded with its file.
  ~EngineRecorder();

  // Holds the slot across the whole start. Succeeds without doing anything while a recording is
  // held. Records into a fresh private temporary "orvix-{stem}-{uuid}.wav" with the options
  // (asked for under the slot); a capture that fails leaves no file and its message unchanged.
  std::expected<void, std::string> begin(std::string_view stem, RaiseGeneration when,
                                         const std::function<audio_capture::AudioCaptureOptions()>& options);
  // Takes the recording out, reads its session peak, stops the capture (finalising the file; a
  // failed stop is ignored) and calls `then` with the slot still held. Nothing when no recording
  // is held.
  void finish(const std::function<void(const RecordingState& recording, float session_peak)>& then);
  // Raises the generation, then discards the recording in progress and deletes its file.
  void cancel();

  // (last block peak, session peak) of the recording in progress.
  std::optional<MeterReading> meter_snapshot() const;
  // Whether the microphone has delivered anything to the recording in progress.
  bool heard() const;
  // Why the recording in progress is not recording (see AudioCaptureSession::failure).
  std::optional<std::string> capture_failure() const;
  std::optional<audio_capture::AudioCaptureResolvedInfo> capture_info() const;
  const std::shared_ptr<EngineGeneration>& generation() const { return generation_; }

 private:
  mutable base::Guarded<std::optional<RecordingState>> slot_;
  std::shared_ptr<EngineGeneration> generation_ = std::make_shared<EngineGeneration>();
};

// What every copy of an engine shares: the recording slot with the generation, the configuration
// and the redaction switch of its failure texts.
template <typename Config>
class EngineShared {
 public:
  explicit EngineShared(Config config) : config_(std::move(config)) {}

  // A copy, also from a poisoned mutex.
  Config config() const { return *config_.lock_ignoring_poison(); }
  // Dropped when the mutex is poisoned: the old configuration stays.
  void replace_config(Config config) {
    auto guard = config_.lock();
    if (guard) **guard = std::move(config);
  }

  EngineRecorder recorder;  // its slot is locked before the configuration
  // Whether failure texts quote a recogniser's output (which may hold the transcript) only by its
  // length. On until the owner passes the log's switch.
  std::atomic<bool> redact_output{true};
  // Where the whole output of a failed recogniser run goes, while the user sees a sentence; none
  // until the owner passes its log.
  base::Guarded<std::function<void(const std::string&)>> failure_log;

 private:
  mutable base::Guarded<Config> config_;
};

// The operations the Whisper and Parakeet engines share, over state that every copy of an engine
// shares (live dictation keeps a copy for transcribe_file).
template <typename Config>
class RecordingEngine {
 public:
  // Raises the generation and discards the recording in progress; a running transcription is
  // stopped by its runner and sends nothing. The app handle is not used.
  void cancel(const platform::Platform&) { shared_->recorder.cancel(); }
  // Dropped when the configuration mutex is poisoned.
  void update_config(Config config) { shared_->replace_config(std::move(config)); }
  Config config_snapshot() const { return shared_->config(); }
  // (last block peak, session peak) of the recording in progress; nothing while none is.
  std::optional<MeterReading> meter_snapshot() const { return shared_->recorder.meter_snapshot(); }
  // Whether the microphone has delivered anything to the recording in progress yet; until it
  // has, a meter reading tells nothing about it.
  bool microphone_heard() const { return shared_->recorder.heard(); }
  // Why the recording in progress does not record what the microphone hears; none while it does.
  std::optional<std::string> capture_failure() const { return shared_->recorder.capture_failure(); }
  uint64_t generation() const { return shared_->recorder.generation()->current(); }
  // Whether failure texts quote the recogniser's output only by its length (it may hold the
  // transcript, and failures end up in the log). On until the owner passes the log's switch.
  void set_redact_output(bool redact) { shared_->redact_output.store(redact); }
  // Receives one line with the whole output of each failed recogniser run.
  void set_failure_log(std::function<void(const std::string&)> log) {
    if (auto guard = shared_->failure_log.lock()) **guard = std::move(log);
  }

 protected:
  // Empty recording slot, generation 0.
  RecordingEngine(EngineEventSender events, Config config)
      : events_(std::move(events)), shared_(std::make_shared<EngineShared<Config>>(std::move(config))) {}

  EngineEventSender events_;
  std::shared_ptr<EngineShared<Config>> shared_;
};

// "Custom Model" when a model path is set (even blank), else the catalog's display name for the
// exact id, else the id itself.
template <typename Catalog>
std::string engine_model_name(const std::optional<std::string>& model_path, const std::string& model_id) {
  if (model_path && !model_path->empty()) return "Custom Model";
  if (auto model = Catalog::model_for(model_id)) return model->display_name;
  return model_id;
}

// A recording judged silent: deletes its file and, while it is current, sends an empty final.
void finish_silent_recording(const RecordingTicket& ticket);

// What a transcription thread does with its recording: the event to send.
using TranscribeRecording = std::function<TranscriptionEvent(const RecordingTicket& ticket)>;

// Starts a detached thread for one stopped recording: it ends at once when the recording was
// superseded, otherwise runs `transcribe` and sends its event only while the recording is still
// current; it deletes the file in every case. When no thread can be made, the file is deleted
// and, while current, "{engine} transcription could not start: {why}" is sent.
void spawn_transcription(RecordingTicket ticket, TranscribeRecording transcribe, std::string_view engine);

}  // namespace orvix::core::speech
