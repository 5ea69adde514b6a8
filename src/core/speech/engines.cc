// The Qwen engine handle (shared state, configuration and status operations). The Whisper and
// Parakeet engines live in their own files; what the engines share is in engine_support.cc.
#include <fmt/format.h>

#include <thread>

#include "base/unicode.h"
#include "core/speech/model_catalog.h"
#include "core/speech/qwen_engine.h"

namespace orvix::core::speech {

namespace fs = std::filesystem;

namespace {

template <typename Config>
Config copy_config(base::Guarded<Config>& config) {
  return *config.lock_ignoring_poison();
}

template <typename Config>
void replace_config(base::Guarded<Config>& config, Config value) {
  auto guard = config.lock();
  if (!guard) return;
  **guard = std::move(value);
}

std::optional<MeterReading> read_meter(base::Guarded<std::optional<MeterReading>>& slot) {
  return *slot.lock_ignoring_poison();
}

void write_meter(base::Guarded<std::optional<MeterReading>>& slot, std::optional<MeterReading> reading) {
  *slot.lock_ignoring_poison() = reading;
}

}  // namespace

// --- Qwen ---

QwenEngine::QwenEngine(EngineEventSender events, QwenConfig config, diagnostics::DiagnosticsLogger logger)
    : shared_(std::make_shared<Shared>()) {
  shared_->events = std::move(events);
  shared_->logger = std::move(logger);
  *shared_->config.lock_ignoring_poison() = std::move(config);
}

std::expected<void, std::string> QwenEngine::start(const platform::Platform& app, bool, std::optional<std::string>) {
  cancel(app);
  return std::unexpected(std::string(kQwenRuntimeNotFound));
}

void QwenEngine::stop_recording(const platform::Platform&) { write_meter(shared_->recording_meter, std::nullopt); }

void QwenEngine::cancel(const platform::Platform&) {
  shared_->generation.fetch_add(1);
  write_meter(shared_->recording_meter, std::nullopt);
}

std::expected<std::string, std::string> QwenEngine::transcribe_file(const fs::path&, std::string_view) const {
  return std::unexpected(std::string(kQwenRuntimeNotFound));
}

void QwenEngine::update_config(QwenConfig config) { replace_config(shared_->config, std::move(config)); }
QwenConfig QwenEngine::config_snapshot() const { return copy_config(shared_->config); }

void QwenEngine::prewarm_with_reason(std::string reason) {
  shared_->pending_prewarms.fetch_add(1);
  std::shared_ptr<Shared> shared = shared_;
  auto body = [shared, reason = std::move(reason)] {
    try {
      shared->logger.log(fmt::format("qwen: prewarm skipped reason={} (runtime not found)", reason));
    } catch (...) {
    }
    if (shared->pending_prewarms.fetch_sub(1) != 1) return;
    std::optional<PrewarmIdleObserver> observer;
    {
      std::lock_guard hold(shared->observer_mutex);
      observer = shared->observer;
    }
    if (observer && *observer) {
      try {
        (*observer)();
      } catch (...) {
      }
    }
  };
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    shared_->pending_prewarms.fetch_sub(1);
    throw std::runtime_error("failed to spawn thread");
  }
}

void QwenEngine::set_prewarm_idle_observer(std::optional<PrewarmIdleObserver> observer) {
  std::lock_guard hold(shared_->observer_mutex);
  shared_->observer = std::move(observer);
}

uint32_t QwenEngine::pending_prewarms() const { return shared_->pending_prewarms.load(); }

bool QwenEngine::start_warm_ready() const {
  if (pending_prewarms() != 0 || !runtime_ready()) return false;
  return false;  // no worker can be ready yet
}

void QwenEngine::suspend_always_armed_capture(const platform::Platform& app, std::string_view reason) {
  set_always_armed(app, false, reason);
}

void QwenEngine::set_always_armed(const platform::Platform&, bool armed, std::string_view reason) {
  if (shared_->always_armed.exchange(armed) != armed) {
    shared_->logger.log(fmt::format("qwen: always armed {} reason={}", armed ? "on" : "off", reason));
  }
}

bool QwenEngine::always_armed() const { return shared_->always_armed.load(); }

void QwenEngine::unload_runtime(const platform::Platform& app) {
  shared_->logger.log("qwen: unload runtime requested");
  set_always_armed(app, false, "runtime_unload");
  cancel(app);
}

std::optional<MeterReading> QwenEngine::meter_snapshot() const { return read_meter(shared_->recording_meter); }
void QwenEngine::set_meter_reading(std::optional<MeterReading> reading) {
  write_meter(shared_->recording_meter, reading);
}
uint64_t QwenEngine::generation() const { return shared_->generation.load(); }
bool QwenEngine::runtime_ready() const { return shared_->runtime_ready.load(); }
void QwenEngine::set_runtime_ready(bool ready) { shared_->runtime_ready.store(ready); }

std::string QwenEngine::model_name() const {
  const QwenConfig config = config_snapshot();
  if (auto model = QwenModelCatalog::model_for(config.qwen_model_id)) return model->display_name;
  return config.qwen_model_id;
}

std::string QwenEngine::diagnostics_summary() const {
  const QwenConfig config = config_snapshot();
  const auto python = resolve_python_path();
  return fmt::format("Available: {} | Lang: {} | Model: {} (managed) | Python: {} (managed)",
                     runtime_ready() ? "Yes" : "No", language_label(config), "on-demand",
                     python ? last_component_lossy(python->string()) : std::string("Missing"));
}

}  // namespace orvix::core::speech
