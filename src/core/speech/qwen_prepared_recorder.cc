// The Qwen engine's prepared recorder: the main-thread calls with their waits, the recorder a
// start obtains, the prepared slot and the preparation thread.
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/audio_capture.h"
#include "core/speech/qwen_engine.h"
#include "core/speech/qwen_engine_state.h"
#include "core/speech/temp_files.h"

namespace orvix::core::speech {

namespace fs = std::filesystem;

namespace qwen {

namespace {

std::string wait_failure_text(MainThreadWait failure) {
  return failure == MainThreadWait::kRefused ? kMainThreadUnavailable : kTimedOutWaitingForRecorder;
}

// Before the recorder makes the engine's file (again): a temp cleaner may have removed the
// private folder since the engine was made, and the file is noted anew each time, since its
// removal forgets it.
void ensure_recordings_folder(const fs::path& file) {
  std::error_code error;
  if (!fs::exists(file.parent_path(), error)) (void)audio_capture::private_audio_dir();
  temp_files::note(file);
}

// A recorder made or started after its caller stopped waiting is not used: it must not go on
// recording into the engine's file.
void release_late(std::expected<RecorderHandle, std::string> late) {
  if (late) stop_and_release(*late);
}

struct ColdStart {
  RecorderHandle recorder;
  RecorderStartMetrics metrics;
};

}  // namespace

std::expected<RecorderHandle, std::string> EngineState::create_prepared_recorder_on_main(const platform::Platform& app) {
  ensure_recordings_folder(prepared_path);
  auto answer = call_on_main_thread(
      app.shell.get(), options.waits.create_or_start,
      [recorders = options.recorders, path = prepared_path] { return create_prepared_recorder(recorders, path); },
      release_late);
  if (!answer) return std::unexpected(wait_failure_text(answer.error()));
  return std::move(*answer);
}

void EngineState::release_recorder_on_main(const platform::Platform& app, RecorderHandle recorder) {
  if (!recorder) return;
  (void)call_on_main_thread(
      app.shell.get(), options.waits.stop_or_release,
      [recorder = std::move(recorder)]() mutable {
        stop_and_release(recorder);
        return true;
      },
      [](bool) {});
}

void EngineState::stop_recorder_ptr_on_main(const platform::Platform& app, const std::shared_ptr<RecorderCell>& cell) {
  RecorderHandle recorder;
  {
    auto held = cell->lock();
    if (!held) return;
    recorder = **held;
  }
  if (!recorder) return;
  (void)call_on_main_thread(
      app.shell.get(), options.waits.stop_or_release,
      [recorder = std::move(recorder), cell]() mutable {
        stop_and_release(recorder);
        if (auto held = cell->lock()) (**held).reset();
        return true;
      },
      [](bool) {});
}

std::optional<float> EngineState::read_recorder_peak_on_main(const platform::Platform& app,
                                                             const RecorderHandle& recorder) {
  if (!recorder) return platform::kSilencePowerDb;
  auto answer = call_on_main_thread(
      app.shell.get(), options.waits.peak, [recorder] { return read_peak(recorder); }, [](float) {});
  if (!answer) return std::nullopt;
  return *answer;
}

std::expected<QwenEngine::RecorderSession, std::string> EngineState::start_recorder_session(
    const platform::Platform& app, const fs::path& audio_path) {
  std::optional<PreparedRecorder> prepared;
  {
    auto slot = prepared_recorder.lock_ignoring_poison();
    prepared.swap(*slot);
  }
  if (prepared) {
    const int64_t age = whole_ms(prepared->prepared_at, now());
    if (age > kPreparedRecorderStaleMs) {
      logger.log(fmt::format("qwen: prepared recorder stale source={} idle_since_prepared_ms={} threshold_ms={}; recreating",
                             prepared->source, age, kPreparedRecorderStaleMs));
      release_recorder_on_main(app, std::move(prepared->recorder));
      temp_files::remove(audio_path);
    } else {
      auto started = call_on_main_thread(
          app.shell.get(), options.waits.create_or_start,
          [recorder = prepared->recorder, clock = options.clock] { return start_prepared_recorder(recorder, clock); },
          [recorder = prepared->recorder](std::expected<StartTimings, std::string> late) mutable {
            if (late) stop_and_release(recorder);
          });
      if (!started) return std::unexpected(wait_failure_text(started.error()));
      if (!*started) {
        logger.log(fmt::format(
            "qwen: recorder reuse failed source={} idle_since_prepared_ms={} error={}; falling back to cold start",
            prepared->source, age, started->error()));
        release_recorder_on_main(app, std::move(prepared->recorder));
        temp_files::remove(audio_path);
      } else {
        const StartTimings& t = **started;
        logger.log(fmt::format(
            "qwen: recorder reuse hit source={} idle_since_prepared_ms={} delete_ms={} prepare_ms={} record_ms={}",
            prepared->source, age, t.delete_ms, t.prepare_ms, t.record_ms));
        if (t.record_ms > kSlowRecordMs) {
          logger.log(fmt::format("qwen: recorder reuse slow source={} idle_since_prepared_ms={} record_ms={}",
                                 prepared->source, age, t.record_ms));
        }
        return QwenEngine::RecorderSession{std::move(prepared->recorder),
                                           RecorderStartMetrics{std::nullopt, t.delete_ms, t.prepare_ms, t.record_ms},
                                           true};
      }
    }
  }

  ensure_recordings_folder(audio_path);
  auto answer = call_on_main_thread(
      app.shell.get(), options.waits.create_or_start,
      [recorders = options.recorders, path = audio_path, clock = options.clock]() -> std::expected<ColdStart, std::string> {
        const TimePoint before = clock();
        auto made = create_prepared_recorder(recorders, path);
        const int64_t create_ms = whole_ms(before, clock());
        if (!made) return std::unexpected(made.error());
        auto timings = start_prepared_recorder(*made, clock);
        if (!timings) {
          stop_and_release(*made);
          return std::unexpected(timings.error());
        }
        return ColdStart{std::move(*made),
                         RecorderStartMetrics{create_ms, timings->delete_ms, timings->prepare_ms, timings->record_ms}};
      },
      [](std::expected<ColdStart, std::string> late) {
        if (late) stop_and_release(late->recorder);
      });
  if (!answer) return std::unexpected(wait_failure_text(answer.error()));
  if (!*answer) return std::unexpected(answer->error());
  ColdStart& cold = **answer;
  logger.log(fmt::format("qwen: recorder reuse miss create_ms={} delete_ms={} prepare_ms={} record_ms={}",
                         cold.metrics.create_ms.value_or(0), cold.metrics.delete_ms, cold.metrics.prepare_ms,
                         cold.metrics.record_ms));
  return QwenEngine::RecorderSession{std::move(cold.recorder), cold.metrics, false};
}

bool EngineState::store_prepared_recorder(RecorderHandle recorder, std::string_view source) {
  if (!recorder) return false;
  auto slot = prepared_recorder.lock_ignoring_poison();
  if (!slot->has_value()) {
    const uint64_t address = recorder_address(recorder);
    slot->emplace(PreparedRecorder{std::string(source), std::move(recorder), now()});
    logger.log(fmt::format("qwen: prepared recorder stored source={} recorder={}", source, address));
    return true;
  }
  const PreparedRecorder& existing = **slot;
  logger.log(fmt::format(
      "qwen: prepared recorder store skipped source={} existing={} existing_source={} existing_age_ms={} new={}", source,
      recorder_address(existing.recorder), existing.source, whole_ms(existing.prepared_at, now()),
      recorder_address(recorder)));
  return false;
}

std::optional<int64_t> EngineState::prepared_recorder_age_ms() const {
  auto slot = prepared_recorder.lock_ignoring_poison();
  if (!slot->has_value()) return std::nullopt;
  return whole_ms((*slot)->prepared_at, now());
}

void EngineState::release_prepared_recorder(const platform::Platform& app) {
  // Under the recorder lock, so that no start can begin recording into the same file between
  // taking the recorder out and deleting its file.
  std::lock_guard recorder_guard(recorder_lock);
  std::optional<PreparedRecorder> prepared;
  {
    auto slot = prepared_recorder.lock_ignoring_poison();
    prepared.swap(*slot);
  }
  if (!prepared) return;
  release_recorder_on_main(app, std::move(prepared->recorder));
  temp_files::remove(prepared_path);
  logger.log("qwen: prepared recorder released");
}

void EngineState::prewarm_recorder_with_reason(const std::shared_ptr<EngineState>& self, const platform::Platform& app,
                                               std::string_view reason) {
  if (!runtime_ready()) {
    logger.log(fmt::format("qwen: recorder prewarm skipped reason={} runtime_ready=false", reason));
    return;
  }
  if (has_recording()) {
    logger.log(fmt::format("qwen: recorder prewarm skipped reason={} active_recording=true", reason));
    return;
  }
  if (prepared_recorder.lock_ignoring_poison()->has_value()) {
    logger.log(fmt::format("qwen: recorder prewarm skipped reason={} prepared=true", reason));
    return;
  }
  if (recorder_prewarm_in_flight.exchange(true)) {
    logger.log(fmt::format("qwen: recorder prewarm skipped reason={} in_flight=true", reason));
    return;
  }
  try {
    std::thread([self, app, reason = std::string(reason)] { self->prepare_recorder(app, reason); }).detach();
  } catch (const std::system_error& error) {
    recorder_prewarm_in_flight.store(false);
    logger.log(fmt::format("qwen: recorder prewarm failed reason={} duration_ms=0 error={}", reason, error.what()));
  }
}

void EngineState::prepare_recorder(const platform::Platform& app, const std::string& reason) {
  const TimePoint started = now();
  std::lock_guard recorder_guard(recorder_lock);
  try {
    // One slot at a time: start holds the recording slot while it takes the prepared one.
    const bool prepared = prepared_recorder.lock_ignoring_poison()->has_value();
    if (prepared || has_recording()) {
      logger.log(fmt::format("qwen: recorder prewarm skipped reason={} stale_request=true", reason));
    } else {
      logger.log(fmt::format("qwen: recorder prewarm started reason={} path={}", reason, prepared_path.string()));
      auto made = create_prepared_recorder_on_main(app);
      if (made) {
        if (store_prepared_recorder(*made, "prewarm")) {
          logger.log(fmt::format("qwen: recorder prewarm ready reason={} duration_ms={}", reason,
                                 whole_ms(started, now())));
        } else {
          release_recorder_on_main(app, std::move(*made));
        }
      } else {
        logger.log(fmt::format("qwen: recorder prewarm failed reason={} duration_ms={} error={}", reason,
                               whole_ms(started, now()), made.error()));
      }
    }
  } catch (...) {
  }
  recorder_prewarm_in_flight.store(false);
}

}  // namespace qwen

// --- The engine handle ---

std::expected<qwen::RecorderHandle, std::string> QwenEngine::create_prepared_recorder_on_main(
    const platform::Platform& app) {
  return state_->create_prepared_recorder_on_main(app);
}
void QwenEngine::release_recorder_on_main(const platform::Platform& app, qwen::RecorderHandle recorder) {
  state_->release_recorder_on_main(app, std::move(recorder));
}
void QwenEngine::stop_recorder_ptr_on_main(const platform::Platform& app,
                                           const std::shared_ptr<base::Guarded<qwen::RecorderHandle>>& cell) {
  state_->stop_recorder_ptr_on_main(app, cell);
}
std::optional<float> QwenEngine::read_recorder_peak_on_main(const platform::Platform& app,
                                                            const qwen::RecorderHandle& recorder) {
  return state_->read_recorder_peak_on_main(app, recorder);
}
std::expected<QwenEngine::RecorderSession, std::string> QwenEngine::start_recorder_session(
    const platform::Platform& app, const fs::path& audio_path) {
  std::lock_guard recorder_guard(state_->recorder_lock);
  return state_->start_recorder_session(app, audio_path);
}
bool QwenEngine::store_prepared_recorder(qwen::RecorderHandle recorder, std::string_view source) {
  return state_->store_prepared_recorder(std::move(recorder), source);
}
std::optional<int64_t> QwenEngine::prepared_recorder_age_ms() const { return state_->prepared_recorder_age_ms(); }
void QwenEngine::release_prepared_recorder(const platform::Platform& app) { state_->release_prepared_recorder(app); }
void QwenEngine::prewarm_recorder_with_reason(const platform::Platform& app, std::string_view reason) {
  state_->prewarm_recorder_with_reason(state_, app, reason);
}

}  // namespace orvix::core::speech
