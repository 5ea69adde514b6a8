// The Parakeet and Qwen engine handles (shared state, configuration and status operations) and the
// helpers the engines share. The Whisper engine lives in whisper_engine.cc.
#include <fmt/format.h>

#include <thread>

#include "base/unicode.h"
#include "core/speech/model_catalog.h"
#include "core/speech/parakeet_engine.h"
#include "core/speech/parakeet_paths.h"
#include "core/speech/qwen_engine.h"

namespace orvix::core::speech {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCaptureUnavailable = "Audio capture is not available yet.";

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

std::string summary_line(bool available, const std::string& language, const ResolvedPath& model,
                         const ResolvedPath& binary) {
  return engine_summary_line(available, language, model, binary);
}

bool custom_path_set(const std::optional<std::string>& path) { return path && !path->empty(); }

}  // namespace

std::string language_label_for_code(std::string_view code) {
  const std::string_view trimmed = base::trim(code);
  if (trimmed.empty() || base::ascii_lower(trimmed) == "auto") return "auto";
  return std::string(trimmed);
}

std::string last_component_lossy(const std::string& path) {
  return base::utf8_lossy(fs::path(path).filename().string());
}

// --- Parakeet ---

std::string language_label(const ParakeetConfig& config) { return language_label_for_code(config.language_code); }

ParakeetEngine::ParakeetEngine(EngineEventSender events, ParakeetConfig config)
    : shared_(std::make_shared<Shared>()) {
  shared_->events = std::move(events);
  *shared_->config.lock_ignoring_poison() = std::move(config);
}

std::expected<void, std::string> ParakeetEngine::start(const platform::Platform& app, bool,
                                                       std::optional<std::string>) {
  cancel(app);
  const ParakeetConfig config = config_snapshot();
  if (!parakeet_paths::resolve_binary(config.binary_path, parakeet_paths::resource_dir(), diagnostics::support_dir())
           .found()) {
    return std::unexpected(std::string("Parakeet binary not found."));
  }
  if (!parakeet_paths::resolve_model(config.model_id, config.model_path, parakeet_paths::resource_dir(),
                                     diagnostics::support_dir())
           .found()) {
    return std::unexpected(std::string("Parakeet model not found."));
  }
  return std::unexpected(std::string(kCaptureUnavailable));
}

void ParakeetEngine::stop_recording(const platform::Platform&) { write_meter(shared_->recording_meter, std::nullopt); }

void ParakeetEngine::cancel(const platform::Platform&) {
  shared_->generation.fetch_add(1);
  write_meter(shared_->recording_meter, std::nullopt);
}

std::expected<std::string, std::string> ParakeetEngine::transcribe_file(const fs::path&, std::string_view) const {
  return std::unexpected(std::string("Parakeet transcription is not available yet."));
}

void ParakeetEngine::update_config(ParakeetConfig config) { replace_config(shared_->config, std::move(config)); }
ParakeetConfig ParakeetEngine::config_snapshot() const { return copy_config(shared_->config); }
std::optional<MeterReading> ParakeetEngine::meter_snapshot() const { return read_meter(shared_->recording_meter); }
void ParakeetEngine::set_meter_reading(std::optional<MeterReading> reading) {
  write_meter(shared_->recording_meter, reading);
}
std::optional<ParakeetCaptureInfo> ParakeetEngine::capture_info() const { return std::nullopt; }
uint64_t ParakeetEngine::generation() const { return shared_->generation.load(); }

bool ParakeetEngine::is_available() const {
  const ParakeetConfig config = config_snapshot();
  return parakeet_paths::resolve_binary(config.binary_path, parakeet_paths::resource_dir(), diagnostics::support_dir())
             .found() &&
         parakeet_paths::resolve_model(config.model_id, config.model_path, parakeet_paths::resource_dir(),
                                       diagnostics::support_dir())
             .found();
}

std::string ParakeetEngine::model_name() const {
  const ParakeetConfig config = config_snapshot();
  if (custom_path_set(config.model_path)) return "Custom Model";
  if (auto model = ParakeetModelCatalog::model_for(config.model_id)) return model->display_name;
  return config.model_id;
}

std::string ParakeetEngine::diagnostics_summary() const {
  const ParakeetConfig config = config_snapshot();
  const fs::path resources = parakeet_paths::resource_dir();
  const fs::path support = diagnostics::support_dir();
  const ResolvedPath model = parakeet_paths::resolve_model(config.model_id, config.model_path, resources, support);
  const ResolvedPath binary = parakeet_paths::resolve_binary(config.binary_path, resources, support);
  return summary_line(model.found() && binary.found(), language_label(config), model, binary);
}

// --- Qwen ---

std::string language_label(const QwenConfig& config) { return language_label_for_code(config.qwen_language_code); }

std::optional<fs::path> resolve_python_path() { return std::nullopt; }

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
