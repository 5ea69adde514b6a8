// The Qwen engine handle (a persistent Python worker running Qwen3-ASR): copies share the
// engine's state.
//
// The engine does not drive the worker (qwen_worker.h) yet, so it is never available: start and
// transcribe_file fail with "Qwen runtime not found. Install Qwen from the Models screen.", a
// warm-up ends at once (logging that the runtime is missing) and the always-armed capture is only
// recorded. The warm-up bookkeeping (pending count, idle observer) is complete.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "core/diagnostics.h"
#include "core/speech/qwen_config.h"
#include "core/speech/qwen_runtime.h"
#include "core/speech/engine_support.h"
#include "core/transcription_event.h"
#include "platform/platform.h"

namespace orvix::core::speech {

using qwen::kQwenRuntimeNotFound;
// The interpreter the Qwen worker would use, or none.
using qwen::resolve_python_path;

class QwenEngine {
 public:
  using PrewarmIdleObserver = std::function<void()>;

  // Starts no process.
  QwenEngine(EngineEventSender events, QwenConfig config, diagnostics::DiagnosticsLogger logger);

  std::expected<void, std::string> start(const platform::Platform& app, bool streaming_preview,
                                         std::optional<std::string> preview_model_id);
  void stop_recording(const platform::Platform& app);
  void cancel(const platform::Platform& app);
  std::expected<std::string, std::string> transcribe_file(const std::filesystem::path& wav_path,
                                                          std::string_view language_code) const;
  void update_config(QwenConfig config);
  QwenConfig config_snapshot() const;

  // Counts one pending warm-up and returns at once; the warm-up thread logs its outcome with the
  // reason and calls the observer when the last pending warm-up has ended, holding no engine lock.
  void prewarm_with_reason(std::string reason);
  void set_prewarm_idle_observer(std::optional<PrewarmIdleObserver> observer);
  uint32_t pending_prewarms() const;
  // Whether a dictation can start at once without waiting for a warm-up: no warm-up pending, the
  // runtime ready and its worker ready for the configuration. Without the worker, never.
  bool start_warm_ready() const;
  void set_always_armed(const platform::Platform& app, bool armed, std::string_view reason);
  // Leaves always-armed capture for a live dictation, which records the microphone itself.
  void suspend_always_armed_capture(const platform::Platform& app, std::string_view reason);
  // Logs "qwen: unload runtime requested", leaves always-armed capture ("runtime_unload") and
  // cancels; with no worker built yet there is nothing more to release.
  void unload_runtime(const platform::Platform& app);
  bool always_armed() const;

  std::optional<MeterReading> meter_snapshot() const;
  bool runtime_ready() const;
  std::string model_name() const;
  std::string diagnostics_summary() const;
  uint64_t generation() const;

  void set_meter_reading(std::optional<MeterReading> reading);
  // What runtime_ready answers until the managed runtime is built (false by default); lets the
  // dictation start's Qwen paths (the warm-up queue) be exercised.
  void set_runtime_ready(bool ready);

 private:
  struct Shared {
    EngineEventSender events;
    diagnostics::DiagnosticsLogger logger;
    base::Guarded<QwenConfig> config;
    base::Guarded<std::optional<MeterReading>> recording_meter;
    std::atomic<uint64_t> generation{0};
    std::atomic<uint32_t> pending_prewarms{0};
    std::atomic<bool> always_armed{false};
    std::atomic<bool> runtime_ready{false};
    std::mutex observer_mutex;
    std::optional<PrewarmIdleObserver> observer;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvix::core::speech
