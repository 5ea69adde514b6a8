// The Qwen engine's dictation: start, stop, cancel, the meter and transcription threads, file
// transcription, unload and the status operations.
#include "core/speech/qwen_engine.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/unicode.h"
#include "base/uuid.h"
#include "core/audio_capture.h"
#include "core/audio_monitor.h"
#include "core/input_file_recorder.h"
#include "core/speech/model_catalog.h"
#include "core/speech/qwen_engine_state.h"
#include "core/speech/qwen_memory_snapshot.h"
#include "core/speech/temp_files.h"
#include "core/wav.h"

namespace orvix::core::speech {

namespace fs = std::filesystem;

namespace qwen {

namespace {

// In the private recordings folder: the file holds the user's voice between dictations.
fs::path make_prepared_path() {
  const std::string name = fmt::format("orvix-qwen-prepared-{}.wav", base::uuid_v4());
  if (auto dir = audio_capture::private_audio_dir()) return *dir / name;
  // Where the folder would be; creating a recorder there fails with the reason until it can be made.
  return temp_files::temp_dir() / audio_capture::private_audio_dir_name() / name;
}

QwenEngineOptions with_defaults(QwenEngineOptions options) {
  if (!options.clock) options.clock = [] { return std::chrono::steady_clock::now(); };
  if (!options.recorders) options.recorders = audio_capture::input_file_recorders();
  if (!options.keepwarm_resource_roots) options.keepwarm_resource_roots = default_keepwarm_resource_roots();
  return options;
}

std::string model_name_of(const QwenConfig& config) {
  if (auto model = QwenModelCatalog::model_for(config.qwen_model_id)) return model->display_name;
  return config.qwen_model_id;
}

// Copies the recording byte for byte; the bytes copied, or the system's error text.
std::expected<uint64_t, std::string> copy_recording(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  if (error) return std::unexpected(audio_capture::io_error_text(error.value()));
  const uintmax_t size = fs::file_size(to, error);
  if (error) return std::unexpected(audio_capture::io_error_text(error.value()));
  return static_cast<uint64_t>(size);
}

void run_meter(const std::shared_ptr<EngineState>& self, const platform::Platform& app, const MeterHandles& meter) {
  while (!meter.stop->is_set()) {
    RecorderHandle recorder;
    if (auto cell = meter.recorder->lock()) recorder = **cell;
    if (!recorder) {
      if (auto level = meter.level->lock()) **level = 0.0f;
    } else {
      const float db = self->read_recorder_peak_on_main(app, recorder).value_or(platform::kSilencePowerDb);
      recorder.reset();
      const float value = level_from_db(db);
      if (auto level = meter.level->lock()) **level = value;
      if (auto peak = meter.peak->lock()) **peak = std::max(**peak, value);
    }
    if (meter.stop->sleep_for(self->options.meter_interval)) break;
  }
}

void run_transcription(const std::shared_ptr<EngineState>& self, const fs::path& snapshot, uint64_t session,
                       const QwenConfig& config) {
  const diagnostics::DiagnosticsLogger& log = self->logger;
  const TimePoint started = self->now();
  log.log(fmt::format("qwen: transcription task started session={} path={}", session, snapshot.string()));
  if (!self->generation->is_current(session)) {
    log.log(fmt::format("qwen: transcription task aborted before request session={}", session));
    temp_files::remove(snapshot);
    return;
  }
  log_memory_pressure_snapshot(log, "dictation");
  auto result = self->worker.transcribe(config, snapshot, log, "dictation");
  const int64_t duration = whole_ms(started, self->now());
  if (!result) {
    log.log(fmt::format("qwen: transcription task failed session={} duration_ms={} error={}", session, duration,
                        result.error()));
    if (self->generation->is_current(session)) send_engine_event(self->events, TranscriptionEvent::error(result.error()));
  } else {
    log.log(fmt::format("qwen: transcription task succeeded session={} duration_ms={} chars={}", session, duration,
                        base::char_count(*result)));
    if (self->generation->is_current(session)) {
      send_engine_event(self->events, TranscriptionEvent::final_text(std::move(*result)));
    }
  }
  temp_files::remove(snapshot);
  log.log(fmt::format("qwen: transcription task cleaned up session={} path={}", session, snapshot.string()));
  store_time(self->last_transcription_end, self->now());
}

}  // namespace

void join_or_detach(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

RecordingState::~RecordingState() {
  if (meter_thread.joinable()) meter_thread.detach();
}

EngineState::EngineState(EngineEventSender events_in, QwenConfig config_in, diagnostics::DiagnosticsLogger logger_in,
                         QwenEngineOptions options_in)
    : events(std::move(events_in)),
      logger(std::move(logger_in)),
      options(with_defaults(std::move(options_in))),
      prepared_path(make_prepared_path()),
      config(std::move(config_in)),
      runtime(options.clock),
      worker(options.worker_limits, [this] { return runtime.status().python; }) {}

EngineState::~EngineState() {
  for (auto* slot : {&always_armed_thread, &transcription_task}) {
    auto held = slot->lock_ignoring_poison();
    if (*held && (*held)->joinable()) (*held)->detach();
  }
}

std::expected<void, std::string> EngineState::start(const std::shared_ptr<EngineState>& self,
                                                    const platform::Platform& app) {
  const TimePoint started = now();
  const auto elapsed = [&] { return whole_ms(started, now()); };
  const QwenConfig config = config_snapshot();
  const bool in_flight = transcription_in_flight.load();
  logger.log(fmt::format("qwen: start requested in_flight={} language={} model={}", in_flight, language_label(config),
                         model_name_of(config)));

  join_transcription_task();
  logger.log(fmt::format("qwen: start stage=join_transcription_task elapsed_ms={}", elapsed()));
  if (in_flight) {
    logger.log("qwen: resetting persistent worker before new recording");
    worker.reset();
    logger.log(fmt::format("qwen: start stage=worker_reset elapsed_ms={}", elapsed()));
  }
  cancel(self, app);
  logger.log(fmt::format("qwen: start stage=cancel_previous elapsed_ms={}", elapsed()));

  if (!runtime_ready()) return std::unexpected(std::string(kQwenRuntimeNotFound));
  logger.log(fmt::format("qwen: start stage=runtime_ready elapsed_ms={}", elapsed()));

  if (keepwarm_running.load()) {
    logger.log(fmt::format("qwen: start stage=validate_runtime_skipped_keepwarm elapsed_ms={}", elapsed()));
  } else {
    auto ready = worker.ensure_ready_state(config);
    if (!ready) return std::unexpected(ready.error());
    logger.log(fmt::format("qwen: start stage=validate_runtime elapsed_ms={}", elapsed()));
  }

  // The recorder lock comes before the recording slot, as everywhere: the preparation thread
  // takes them in this order, so it can never hold one while waiting for the other.
  std::unique_lock recorder_guard(recorder_lock);
  auto slot = recording.lock_ignoring_poison();
  logger.log(fmt::format("qwen: start stage=recording_lock elapsed_ms={}", elapsed()));
  if (slot->has_value()) return {};

  RecordingState state;
  state.session = generation->raise();
  state.audio_path = prepared_path;

  const TimePoint before_recorder = now();
  auto session = start_recorder_session(app, state.audio_path);
  recorder_guard.unlock();
  if (!session) {
    logger.log(fmt::format("qwen: start stage=recorder_failed elapsed_ms={} recorder_wait_ms={} error={}", elapsed(),
                           whole_ms(before_recorder, now()), session.error()));
    return std::unexpected(session.error());
  }
  logger.log(fmt::format("qwen: start stage=run_on_main_thread_dispatched elapsed_ms={} recorder_wait_ms={} reuse_hit={}",
                         elapsed(), whole_ms(before_recorder, now()), session->reuse_hit));
  logger.log(fmt::format("qwen: start stage=recorder_ready elapsed_ms={} recorder_wait_ms={} reuse_hit={}", elapsed(),
                         whole_ms(before_recorder, now()), session->reuse_hit));

  if (auto cell = state.meter.recorder->lock()) **cell = session->recorder;
  logger.log(fmt::format("qwen: recorder started session={} elapsed_ms={} path={} reuse_hit={}", state.session,
                         elapsed(), state.audio_path.string(), session->reuse_hit));

  try {
    state.meter_thread = std::thread([self, app, meter = state.meter] {
      try {
        run_meter(self, app, meter);
      } catch (...) {
      }
    });
  } catch (const std::system_error& error) {
    // Without its meter the recording would always read as silent: give it up.
    stop_recorder_ptr_on_main(app, state.meter.recorder);
    temp_files::remove(state.audio_path);
    return std::unexpected(fmt::format("Qwen meter could not start: {}", error.what()));
  }

  slot->emplace(std::move(state));
  logger.log(fmt::format("qwen: start stage=recording_state_ready elapsed_ms={}", elapsed()));
  return {};
}

void EngineState::stop_recording(const std::shared_ptr<EngineState>& self, const platform::Platform& app) {
  std::unique_lock recorder_guard(recorder_lock);
  std::optional<RecordingState> taken = take_recording();
  if (!taken) return;
  RecordingState& stopped = *taken;
  logger.log(fmt::format("qwen: stop requested session={} path={}", stopped.session, stopped.audio_path.string()));
  stopped.meter.stop->set();
  join_or_detach(stopped.meter_thread);
  stop_recorder_ptr_on_main(app, stopped.meter.recorder);

  float peak = 0.0f;
  if (auto held = stopped.meter.peak->lock()) peak = **held;
  const uint64_t session = stopped.session;
  // A peak that is not a number does not count as silent.
  if (peak < kSilentPeak) {
    logger.log(fmt::format("qwen: skip transcription due to low peak session={} peak={:.4f}", session, peak));
    // Deleted before the next preparation may write the same file.
    temp_files::remove(stopped.audio_path);
    prewarm_recorder_with_reason(self, app, "stop");
    recorder_guard.unlock();
    if (generation->is_current(session)) send_engine_event(events, TranscriptionEvent::final_text(std::string()));
    return;
  }

  std::expected<fs::path, std::string> snapshot = audio_capture::temp_recording_path("qwen");
  std::expected<uint64_t, std::string> copied = std::unexpected(snapshot ? std::string() : snapshot.error());
  if (snapshot) copied = copy_recording(stopped.audio_path, *snapshot);
  if (copied) {
    logger.log(
        fmt::format("qwen: recording snapshotted session={} bytes={} path={}", session, *copied, snapshot->string()));
  } else {
    if (snapshot) temp_files::remove(*snapshot);
    logger.log(fmt::format("qwen: failed to snapshot recording session={} error={}", session, copied.error()));
  }
  prewarm_recorder_with_reason(self, app, "stop");
  recorder_guard.unlock();

  if (!copied) {
    if (generation->is_current(session)) send_engine_event(events, TranscriptionEvent::error(copied.error()));
    return;
  }

  join_transcription_task();
  const QwenConfig config = config_snapshot();
  if (config.save_whisper_recordings) {
    (void)save_recording_copy(*snapshot, engine_recordings_dir(), "qwen", StampClock::kLocal);
  }

  transcription_in_flight.store(true);
  std::thread task;
  try {
    task = std::thread([self, path = *snapshot, session, config] {
      try {
        run_transcription(self, path, session, config);
      } catch (...) {
        temp_files::remove(path);
      }
      self->transcription_in_flight.store(false);
    });
  } catch (const std::system_error& error) {
    temp_files::remove(*snapshot);
    transcription_in_flight.store(false);
    if (generation->is_current(session)) {
      send_engine_event(events,
                        TranscriptionEvent::error(fmt::format("Qwen transcription could not start: {}", error.what())));
    }
    return;
  }
  std::optional<std::thread> previous;
  {
    auto held = transcription_task.lock_ignoring_poison();
    previous = std::move(*held);
    held->emplace(std::move(task));
  }
  if (previous) join_or_detach(*previous);
}

void EngineState::cancel(const std::shared_ptr<EngineState>& self, const platform::Platform& app) {
  generation->raise();
  logger.log("qwen: cancel requested");
  std::lock_guard recorder_guard(recorder_lock);
  std::optional<RecordingState> taken = take_recording();
  if (!taken) return;
  taken->meter.stop->set();
  join_or_detach(taken->meter_thread);
  stop_recorder_ptr_on_main(app, taken->meter.recorder);
  temp_files::remove(taken->audio_path);
  prewarm_recorder_with_reason(self, app, "cancel");
  logger.log(fmt::format("qwen: canceled recording session={} path={}", taken->session, taken->audio_path.string()));
}

void EngineState::join_transcription_task() {
  std::optional<std::thread> task;
  {
    auto held = transcription_task.lock_ignoring_poison();
    task.swap(*held);
  }
  if (!task) return;
  logger.log("qwen: waiting for previous transcription task to finish");
  join_or_detach(*task);
  logger.log("qwen: previous transcription task joined");
}

void EngineState::unload_runtime(const std::shared_ptr<EngineState>& self, const platform::Platform& app) {
  logger.log("qwen: unload runtime requested");
  disable_always_armed("runtime_unload");
  cancel(self, app);
  release_prepared_recorder(app);
  join_transcription_task();
  worker.reset();
  transcription_in_flight.store(false);
  // A later start looks at the runtime anew (it may have been removed meanwhile).
  runtime.invalidate();
}

std::expected<std::string, std::string> EngineState::transcribe_file(const fs::path& wav_path,
                                                                     std::string_view language_code) const {
  QwenConfig config = config_snapshot();
  config.qwen_language_code = std::string(language_code);
  logger.log(fmt::format("qwen: file transcription started language={} path={}", language_label(config),
                         wav_path.string()));
  const TimePoint started = now();
  log_memory_pressure_snapshot(logger, "file");
  auto result = worker.transcribe(config, wav_path, logger, "file");
  const int64_t duration = whole_ms(started, now());
  if (!result) {
    logger.log(fmt::format("qwen: file transcription failed duration_ms={} error={} path={}", duration, result.error(),
                           wav_path.string()));
  } else {
    logger.log(fmt::format("qwen: file transcription succeeded duration_ms={} chars={} path={}", duration,
                           base::char_count(*result), wav_path.string()));
  }
  return result;
}

}  // namespace qwen

// --- The engine handle ---

struct QwenEngine::Owner {
  std::shared_ptr<qwen::EngineState> state;
  // The upkeep thread holds the state, so it would otherwise run on after the last copy.
  ~Owner() {
    if (state) (void)state->end_upkeep_thread();
  }
};

QwenEngine::QwenEngine(EngineEventSender events, QwenConfig config, diagnostics::DiagnosticsLogger logger,
                       QwenEngineOptions options)
    : state_(std::make_shared<qwen::EngineState>(std::move(events), std::move(config), std::move(logger),
                                                 std::move(options))),
      owner_(std::make_shared<Owner>()) {
  owner_->state = state_;
}

std::expected<void, std::string> QwenEngine::start(const platform::Platform& app, bool, std::optional<std::string>) {
  return state_->start(state_, app);
}
void QwenEngine::stop_recording(const platform::Platform& app) { state_->stop_recording(state_, app); }
void QwenEngine::cancel(const platform::Platform& app) { state_->cancel(state_, app); }
std::expected<std::string, std::string> QwenEngine::transcribe_file(const fs::path& wav_path,
                                                                    std::string_view language_code) const {
  return state_->transcribe_file(wav_path, language_code);
}
void QwenEngine::unload_runtime(const platform::Platform& app) { state_->unload_runtime(state_, app); }
void QwenEngine::join_transcription_task() { state_->join_transcription_task(); }

void QwenEngine::update_config(QwenConfig config) {
  auto held = state_->config.lock();
  if (held) **held = std::move(config);
}
QwenConfig QwenEngine::config_snapshot() const { return state_->config_snapshot(); }

std::optional<MeterReading> QwenEngine::meter_snapshot() const {
  auto slot = state_->recording.lock_ignoring_poison();
  if (!slot->has_value()) return *state_->meter_override.lock_ignoring_poison();
  float level = 0.0f;
  float peak = 0.0f;
  if (auto held = (*slot)->meter.level->lock()) level = **held;
  if (auto held = (*slot)->meter.peak->lock()) peak = **held;
  return MeterReading{level, peak};
}

void QwenEngine::set_meter_reading(std::optional<MeterReading> reading) {
  *state_->meter_override.lock_ignoring_poison() = reading;
}

std::string QwenEngine::model_name() const { return qwen::model_name_of(config_snapshot()); }

std::string QwenEngine::diagnostics_summary() const {
  const QwenConfig config = config_snapshot();
  const qwen::RuntimeStatus status = state_->runtime.status();
  return fmt::format("Available: {} | Lang: {} | Model: {} (managed) | Python: {} (managed)",
                     state_->runtime_ready() ? "Yes" : "No", language_label(config),
                     status.model_cache_dir ? last_component_lossy(status.model_cache_dir->string()) : "on-demand",
                     status.python ? last_component_lossy(status.python->string()) : "Missing");
}

bool QwenEngine::runtime_ready() const { return state_->runtime_ready(); }
void QwenEngine::set_runtime_ready(bool ready) { *state_->runtime_ready_override.lock_ignoring_poison() = ready; }
std::optional<fs::path> QwenEngine::python_path() const { return state_->runtime.status().python; }
uint64_t QwenEngine::generation() const { return state_->generation->current(); }
const fs::path& QwenEngine::prepared_path() const { return state_->prepared_path; }

}  // namespace orvix::core::speech
