// Inside the Qwen engine: the state every copy and every engine thread shares, and the operations
// on it (qwen_engine.cc: dictation; qwen_prepared_recorder.cc: the recorder; qwen_warmup.cc:
// warm-ups and always-armed capture). Not for use outside the engine.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/guarded.h"
#include "core/diagnostics.h"
#include "core/speech/engine_support.h"
#include "core/speech/qwen_engine.h"
#include "core/speech/qwen_recorder.h"
#include "core/speech/qwen_runtime_cache.h"
#include "core/speech/qwen_worker.h"

namespace orvix::core::speech::qwen {

// A stop flag that a sleeping thread notices at once.
class StopSignal {
 public:
  void set() {
    {
      std::lock_guard hold(mutex_);
      set_ = true;
    }
    changed_.notify_all();
  }
  void clear() {
    std::lock_guard hold(mutex_);
    set_ = false;
  }
  bool is_set() const {
    std::lock_guard hold(mutex_);
    return set_;
  }
  // Sleeps for the duration or until set; true when set.
  bool sleep_for(std::chrono::milliseconds duration) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, duration, [&] { return set_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

using RecorderCell = base::Guarded<RecorderHandle>;

// What a recording shares with its meter thread.
struct MeterHandles {
  std::shared_ptr<RecorderCell> recorder = std::make_shared<RecorderCell>();
  std::shared_ptr<base::Guarded<float>> level = std::make_shared<base::Guarded<float>>(0.0f);  // linear
  std::shared_ptr<base::Guarded<float>> peak = std::make_shared<base::Guarded<float>>(0.0f);   // linear
  std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
};

// The dictation being recorded.
struct RecordingState {
  std::filesystem::path audio_path;
  MeterHandles meter;
  uint64_t session = 0;  // the generation given to this recording
  std::thread meter_thread;

  RecordingState() = default;
  RecordingState(RecordingState&&) = default;
  RecordingState& operator=(RecordingState&&) = delete;
  // A meter thread still running is left to end by itself (it only holds the handles above).
  ~RecordingState();
};

// Skipped when the slot's mutex is poisoned.
inline void store_time(base::Guarded<std::optional<TimePoint>>& slot, TimePoint value) {
  if (auto held = slot.lock()) **held = value;
}

// Joins a thread unless it is the calling one (which cannot wait for itself); detaches it then.
void join_or_detach(std::thread& thread);

struct EngineState {
  EngineState(EngineEventSender events, QwenConfig config, diagnostics::DiagnosticsLogger logger,
              QwenEngineOptions options);
  // Detaches thread handles still held (a thread that ends last may destroy the state).
  ~EngineState();
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;

  const EngineEventSender events;
  const diagnostics::DiagnosticsLogger logger;
  const QwenEngineOptions options;
  const std::filesystem::path prepared_path;

  mutable base::Guarded<QwenConfig> config;
  // Taken before `recording` wherever both are held.
  std::mutex recorder_lock;
  mutable base::Guarded<std::optional<RecordingState>> recording;
  mutable base::Guarded<std::optional<PreparedRecorder>> prepared_recorder;
  std::atomic<bool> recorder_prewarm_in_flight{false};

  std::atomic<uint32_t> pending_prewarms{0};
  base::Guarded<std::optional<std::function<void()>>> prewarm_idle_observer;
  std::atomic<bool> always_armed{false};
  StopSignal always_armed_stop;
  base::Guarded<std::optional<std::thread>> always_armed_thread;
  std::atomic<bool> keepwarm_running{false};
  base::Guarded<std::optional<TimePoint>> last_transcription_end;
  base::Guarded<std::optional<TimePoint>> last_keepwarm_attempt;

  const std::shared_ptr<EngineGeneration> generation = std::make_shared<EngineGeneration>();
  mutable RuntimeStatusCache runtime;
  mutable base::Guarded<std::optional<bool>> runtime_ready_override;
  mutable qwen_worker::QwenWorkerClient worker;
  base::Guarded<std::optional<std::thread>> transcription_task;
  std::atomic<bool> transcription_in_flight{false};

  base::Guarded<std::optional<MeterReading>> meter_override;

  TimePoint now() const { return options.clock(); }
  QwenConfig config_snapshot() const { return *config.lock_ignoring_poison(); }
  bool runtime_ready() const {
    if (const std::optional<bool> forced = *runtime_ready_override.lock_ignoring_poison()) return *forced;
    return runtime.status().ready;
  }
  bool has_recording() const { return recording.lock_ignoring_poison()->has_value(); }
  // The recording slot's content, leaving it empty.
  std::optional<RecordingState> take_recording() {
    auto slot = recording.lock_ignoring_poison();
    std::optional<RecordingState> taken;
    if (slot->has_value()) {
      taken.emplace(std::move(**slot));
      slot->reset();
    }
    return taken;
  }

  // qwen_engine.cc
  std::expected<void, std::string> start(const std::shared_ptr<EngineState>& self, const platform::Platform& app);
  void stop_recording(const std::shared_ptr<EngineState>& self, const platform::Platform& app);
  void cancel(const std::shared_ptr<EngineState>& self, const platform::Platform& app);
  void join_transcription_task();
  void unload_runtime(const std::shared_ptr<EngineState>& self, const platform::Platform& app);
  std::expected<std::string, std::string> transcribe_file(const std::filesystem::path& wav_path,
                                                          std::string_view language_code) const;

  // qwen_prepared_recorder.cc
  std::expected<RecorderHandle, std::string> create_prepared_recorder_on_main(const platform::Platform& app);
  void release_recorder_on_main(const platform::Platform& app, RecorderHandle recorder);
  void stop_recorder_ptr_on_main(const platform::Platform& app, const std::shared_ptr<RecorderCell>& cell);
  std::optional<float> read_recorder_peak_on_main(const platform::Platform& app, const RecorderHandle& recorder);
  std::expected<QwenEngine::RecorderSession, std::string> start_recorder_session(const platform::Platform& app,
                                                                                 const std::filesystem::path& audio_path);
  bool store_prepared_recorder(RecorderHandle recorder, std::string_view source);
  std::optional<int64_t> prepared_recorder_age_ms() const;
  void release_prepared_recorder(const platform::Platform& app);
  // Callers may hold the recorder lock (stop and cancel do).
  void prewarm_recorder_with_reason(const std::shared_ptr<EngineState>& self, const platform::Platform& app,
                                    std::string_view reason);

  // qwen_warmup.cc
  void prewarm_with_reason(const std::shared_ptr<EngineState>& self, std::string reason);
  bool start_warm_ready() const;
  void set_always_armed(const std::shared_ptr<EngineState>& self, const platform::Platform& app, bool armed,
                        std::string_view reason);
  void disable_always_armed(std::string_view reason);
  void maintain_always_armed(const std::shared_ptr<EngineState>& self, const platform::Platform& app);
  // Clears the always-armed flag, stops and joins the upkeep thread; whether the flag was set.
  bool end_upkeep_thread();

 private:
  void prepare_recorder(const platform::Platform& app, const std::string& reason);
  std::optional<std::filesystem::path> keepwarm_audio() const;
};

}  // namespace orvix::core::speech::qwen
