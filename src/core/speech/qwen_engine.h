// The dictation engine for the Qwen3-ASR model. It records the microphone with a platform recorder
// that stays prepared between dictations on one file of the private recordings folder, so that a
// dictation normally starts without creating a recorder. A stopped recording is copied to a
// snapshot, a new recorder is prepared at once, and the snapshot is transcribed on a thread of its
// own through the persistent Python worker; the final or the error goes to the controller on the
// engine-event channel. All log lines begin "qwen: ".
//
// The engine also warms the worker on request (counting warm-ups and telling an observer when the
// last one ends), says whether a dictation can start at once, and runs the always-armed capture:
// an upkeep thread that keeps a fresh prepared recorder and, between 5 and 30 minutes after the
// last dictation, keeps the worker warm with a short recording from the resources.
//
// Copies share all state. Every call into a recorder runs on the main thread through the shell;
// the operations that wait for it (start, stop_recording, cancel, unload_runtime and the recorder
// operations) must not be called on the main thread.
//
// Locks: the recorder lock is always taken before the recording slot; every other mutex is held
// only for a read or a write.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics.h"
#include "core/speech/engine_support.h"
#include "core/speech/qwen_config.h"
#include "core/speech/qwen_recorder.h"
#include "core/speech/qwen_runtime.h"
#include "core/speech/qwen_worker.h"
#include "core/transcription_event.h"
#include "platform/audio_recorder.h"
#include "platform/platform.h"

namespace orvix::core::speech {

using qwen::kQwenRuntimeNotFound;

namespace qwen {
struct EngineState;

// How long the engine waits for the main thread.
struct RecorderWaits {
  std::chrono::milliseconds create_or_start{5000};
  std::chrono::milliseconds stop_or_release{3000};
  std::chrono::milliseconds peak{200};
};

inline constexpr int64_t kPreparedRecorderStaleMs = 15000;
inline constexpr int64_t kSlowRecordMs = 100;
inline constexpr float kSilentPeak = 0.003f;
inline constexpr int64_t kKeepwarmWindowStartMs = 300000;
inline constexpr int64_t kKeepwarmWindowEndMs = 1800000;
inline constexpr int64_t kKeepwarmAttemptGapMs = 300000;

// The folders searched for "Diagnostics/Audio/en_hello.wav", in order: a development folder when
// there is one, then the bundle's Resources folder (the executable's folder's parent joined with
// "Resources", when the executable's path has two parent levels); each of them read through
// speech_paths::app_resources_in, as the speech-to-text check reads the same recordings.
std::vector<std::filesystem::path> keepwarm_resource_roots_for(const std::optional<std::filesystem::path>& executable,
                                                               const std::optional<std::filesystem::path>& development_root);
// For the running executable, with the resources this build made as the development folder.
std::vector<std::filesystem::path> default_keepwarm_resource_roots();
}  // namespace qwen

struct QwenEngineOptions {
  qwen::Clock clock = [] { return std::chrono::steady_clock::now(); };
  // Makes the recorders; by default recorders over the process-wide audio input.
  platform::AudioRecorderFactory recorders;
  qwen::RecorderWaits waits;
  // None: qwen::default_keepwarm_resource_roots().
  std::optional<std::vector<std::filesystem::path>> keepwarm_resource_roots;
  // The always-armed upkeep waits twenty times this long between rounds (a stop ends the wait).
  std::chrono::milliseconds upkeep_sleep{100};
  std::chrono::milliseconds meter_interval{80};
  qwen_worker::WorkerLimits worker_limits;
};

class QwenEngine {
 public:
  using PrewarmIdleObserver = std::function<void()>;

  // Starts no thread and no process. The prepared file's name is fixed here.
  QwenEngine(EngineEventSender events, QwenConfig config, diagnostics::DiagnosticsLogger logger,
             QwenEngineOptions options = {});

  // --- Dictation ---

  // Cancels what is in progress, checks the runtime, readies the worker and starts a recorder
  // (the prepared one when it is fresh). Succeeds without change while a recording is held. The
  // preview flag and model id are accepted for the engines' shared call shape and ignored.
  std::expected<void, std::string> start(const platform::Platform& app, bool streaming_preview,
                                         std::optional<std::string> preview_model_id);
  // Returns once the recording is snapshotted; the outcome arrives as one event (none when
  // nothing was being recorded).
  void stop_recording(const platform::Platform& app);
  // Raises the generation and discards the recording in progress; a transcription already
  // running still ends, but its result is dropped.
  void cancel(const platform::Platform& app);
  // One file outside a dictation, on the caller's thread, with the language code given: no event,
  // the file is left as it is.
  std::expected<std::string, std::string> transcribe_file(const std::filesystem::path& wav_path,
                                                          std::string_view language_code) const;
  // Leaves always-armed capture, cancels, drops the prepared recorder, waits for the last
  // transcription and stops the worker.
  void unload_runtime(const platform::Platform& app);
  // Returns once the last transcription thread started has ended.
  void join_transcription_task();

  void update_config(QwenConfig config);
  QwenConfig config_snapshot() const;
  // (level, peak) of the recording in progress; waits while a start holds the recording slot.
  std::optional<MeterReading> meter_snapshot() const;
  std::string model_name() const;
  std::string diagnostics_summary() const;
  // The runtime checks' answers, remembered (qwen_runtime_cache.h).
  bool runtime_ready() const;
  std::optional<std::filesystem::path> python_path() const;
  uint64_t generation() const;
  const std::filesystem::path& prepared_path() const;

  // --- Warm-up and always-armed capture ---

  // Counts one pending warm-up and returns at once; the warm-up thread readies the worker, logs
  // the outcome with the reason and calls the observer when the last pending warm-up has ended.
  void prewarm_with_reason(std::string reason);
  void set_prewarm_idle_observer(std::optional<PrewarmIdleObserver> observer);
  uint32_t pending_prewarms() const;
  // No warm-up pending, the runtime ready, and a keep-warm run in progress or a worker ready for
  // the current configuration.
  bool start_warm_ready() const;
  void set_always_armed(const platform::Platform& app, bool armed, std::string_view reason);
  void disable_always_armed(std::string_view reason);
  // Leaves always-armed capture and drops the prepared recorder (before a live dictation).
  void suspend_always_armed_capture(const platform::Platform& app, std::string_view reason);
  // One upkeep round: a fresh prepared recorder, then a keep-warm run when one is due.
  void maintain_always_armed(const platform::Platform& app);
  bool always_armed() const;
  bool keepwarm_running() const;
  bool recorder_prewarm_in_flight() const;
  bool transcription_in_flight() const;

  // --- The prepared recorder ---

  std::expected<qwen::RecorderHandle, std::string> create_prepared_recorder_on_main(const platform::Platform& app);
  void release_recorder_on_main(const platform::Platform& app, qwen::RecorderHandle recorder);
  // Stops and releases the cell's recorder on the main thread and empties the cell.
  void stop_recorder_ptr_on_main(const platform::Platform& app,
                                 const std::shared_ptr<base::Guarded<qwen::RecorderHandle>>& cell);
  // Decibels; none when the main thread gave no answer in time.
  std::optional<float> read_recorder_peak_on_main(const platform::Platform& app, const qwen::RecorderHandle& recorder);

  struct RecorderSession {
    qwen::RecorderHandle recorder;
    qwen::RecorderStartMetrics metrics;
    bool reuse_hit = false;
  };
  // The prepared recorder started when it is at most 15 000 ms old, else a new one created and
  // started on the audio path. Callers hold the recorder lock (start does).
  std::expected<RecorderSession, std::string> start_recorder_session(const platform::Platform& app,
                                                                     const std::filesystem::path& audio_path);
  bool store_prepared_recorder(qwen::RecorderHandle recorder, std::string_view source);
  std::optional<int64_t> prepared_recorder_age_ms() const;
  void release_prepared_recorder(const platform::Platform& app);
  // Starts the preparation thread unless the runtime is not ready, a recording is held, a
  // recorder is prepared or a preparation runs.
  void prewarm_recorder_with_reason(const platform::Platform& app, std::string_view reason);

  // For tests of the meter's readers: a reading meter_snapshot gives while no recording is held.
  void set_meter_reading(std::optional<MeterReading> reading);
  // For tests of the callers' Qwen paths: runtime_ready answers this from now on instead of
  // looking (the worker still needs a real interpreter).
  void set_runtime_ready(bool ready);

 private:
  struct Owner;
  std::shared_ptr<qwen::EngineState> state_;
  // Shared by the copies only, never by the engine's threads: the last copy to go ends the
  // always-armed upkeep thread.
  std::shared_ptr<Owner> owner_;
};

}  // namespace orvix::core::speech
