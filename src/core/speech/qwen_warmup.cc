// Keeping the Qwen engine ready ahead of a dictation: worker warm-ups with their idle observer,
// the readiness test, and the always-armed capture with its upkeep and keep-warm runs.
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/unicode.h"
#include "core/speech/model_catalog.h"
#include "core/speech/qwen_engine.h"
#include "core/speech/qwen_engine_state.h"
#include "core/speech/speech_paths.h"

namespace orvix::core::speech {

namespace fs = std::filesystem;

namespace qwen {

namespace {

constexpr int kUpkeepSleeps = 20;

// Exactly "1" (not trimmed) skips the power test.
bool keepwarm_on_battery_allowed() {
  const char* value = std::getenv("ORVIX_QWEN_KEEPWARM_ON_BATTERY");
  return value != nullptr && std::string_view(value) == "1";
}

bool on_mains_power(const platform::Platform& app) {
  if (keepwarm_on_battery_allowed()) return true;
  if (!app.system_info) return false;
  return app.system_info->on_ac_power() == true;
}

void run_keepwarm(const std::shared_ptr<EngineState>& self, const QwenConfig& config, const fs::path& audio) {
  const TimePoint started = self->now();
  self->logger.log(fmt::format("qwen: keepwarm started path={}", audio.string()));
  auto result = self->worker.transcribe(config, audio, self->logger, "keepwarm");
  const int64_t duration = whole_ms(started, self->now());
  if (!result) {
    self->logger.log(fmt::format("qwen: keepwarm failed duration_ms={} error={}", duration, result.error()));
  } else {
    self->logger.log(
        fmt::format("qwen: keepwarm succeeded duration_ms={} chars={}", duration, base::char_count(*result)));
  }
}

}  // namespace

std::vector<fs::path> keepwarm_resource_roots_for(const std::optional<fs::path>& executable,
                                                  const std::optional<fs::path>& development_root) {
  // Each root is a bundle's Resources folder, read by the rule every other shipped file follows.
  std::vector<fs::path> roots;
  if (development_root) roots.push_back(speech_paths::app_resources_in(*development_root));
  if (executable) {
    if (auto dir = speech_paths::parent(*executable)) {
      if (auto contents = speech_paths::parent(*dir)) {
        roots.push_back(speech_paths::app_resources_in(*contents / "Resources"));
      }
    }
  }
  return roots;
}

std::vector<fs::path> default_keepwarm_resource_roots() {
#ifdef ORVIX_BUILT_RESOURCES_DIR
  const std::optional<fs::path> development_root = fs::path(ORVIX_BUILT_RESOURCES_DIR);
#else
  const std::optional<fs::path> development_root;
#endif
  return keepwarm_resource_roots_for(speech_paths::current_executable(), development_root);
}

std::optional<fs::path> EngineState::keepwarm_audio() const {
  for (const auto& root : *options.keepwarm_resource_roots) {
    fs::path candidate = root / "Diagnostics" / "Audio" / "en_hello.wav";
    std::error_code error;
    if (fs::exists(candidate, error)) return candidate;
  }
  return std::nullopt;
}

void EngineState::prewarm_with_reason(const std::shared_ptr<EngineState>& self, std::string reason) {
  pending_prewarms.fetch_add(1);
  const QwenConfig config = config_snapshot();
  auto body = [self, config, reason] {
    const TimePoint started = self->now();
    try {
      auto ready = self->worker.ensure_ready_state(config);
      const int64_t duration = whole_ms(started, self->now());
      if (ready) {
        self->logger.log(fmt::format("qwen: prewarm completed reason={} worker={} duration_ms={} model={} language={}",
                                     reason, *ready ? "reused" : "spawned", duration,
                                     normalize_model_id(config.qwen_model_id), language_label(config)));
      } else {
        self->logger.log(
            fmt::format("qwen: prewarm failed reason={} duration_ms={} error={}", reason, duration, ready.error()));
      }
    } catch (...) {
    }
    if (self->pending_prewarms.fetch_sub(1) != 1) return;
    std::optional<std::function<void()>> observer;
    if (auto held = self->prewarm_idle_observer.lock()) observer = **held;
    if (observer && *observer) {
      try {
        (*observer)();
      } catch (...) {
      }
    }
  };
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& error) {
    // Nobody is told: the observer takes the controller's lock, which the caller holds.
    pending_prewarms.fetch_sub(1);
    logger.log(fmt::format("qwen: prewarm failed reason={} duration_ms=0 error={}", reason, error.what()));
  }
}

bool EngineState::start_warm_ready() const {
  if (pending_prewarms.load() != 0) return false;
  if (!runtime_ready()) return false;
  if (keepwarm_running.load()) return true;
  return worker.is_ready_for(config_snapshot());
}

void EngineState::set_always_armed(const std::shared_ptr<EngineState>& self, const platform::Platform& app, bool armed,
                                   std::string_view reason) {
  if (!armed) {
    disable_always_armed(reason);
    return;
  }
  if (always_armed.exchange(true)) return;
  always_armed_stop.clear();
  logger.log(fmt::format("qwen: always armed enabled reason={}", reason));
  prewarm_recorder_with_reason(self, app, "always_armed_enable");

  std::thread upkeep;
  try {
    upkeep = std::thread([self, app] {
      for (;;) {
        // One wait for the whole period: the stop wakes it at once, so there is no need to wake
        // every 100 ms to look for it (a process that idles in the tray all day).
        if (self->always_armed_stop.sleep_for(self->options.upkeep_sleep * kUpkeepSleeps)) break;
        try {
          self->maintain_always_armed(self, app);
        } catch (...) {
        }
      }
      self->logger.log("qwen: always armed loop stopped");
    });
  } catch (const std::system_error& error) {
    always_armed.store(false);
    logger.log(fmt::format("qwen: always armed loop could not start: {}", error.what()));
    return;
  }
  std::optional<std::thread> previous;
  {
    auto held = always_armed_thread.lock_ignoring_poison();
    previous.swap(*held);
    held->emplace(std::move(upkeep));
  }
  if (previous) join_or_detach(*previous);
}

bool EngineState::end_upkeep_thread() {
  const bool was_armed = always_armed.exchange(false);
  always_armed_stop.set();
  std::optional<std::thread> upkeep;
  {
    auto held = always_armed_thread.lock_ignoring_poison();
    upkeep.swap(*held);
  }
  if (upkeep) join_or_detach(*upkeep);
  return was_armed;
}

void EngineState::disable_always_armed(std::string_view reason) {
  if (end_upkeep_thread()) logger.log(fmt::format("qwen: always armed disabled reason={}", reason));
}

void EngineState::maintain_always_armed(const std::shared_ptr<EngineState>& self, const platform::Platform& app) {
  if (!always_armed.load() || !runtime_ready() || has_recording()) return;

  if (const auto age = prepared_recorder_age_ms(); !age) {
    prewarm_recorder_with_reason(self, app, "always_armed");
  } else if (*age > kPreparedRecorderStaleMs) {
    logger.log(fmt::format("qwen: always armed refreshing stale prepared recorder age_ms={}",
                           prepared_recorder_age_ms().value_or(*age)));
    release_prepared_recorder(app);
    prewarm_recorder_with_reason(self, app, "always_armed_refresh");
  }

  if (has_recording() || transcription_in_flight.load() || keepwarm_running.load()) return;
  const QwenConfig config = config_snapshot();
  if (!worker.is_ready_for(config)) return;
  const TimePoint round = now();
  const std::optional<TimePoint> last_end = *last_transcription_end.lock_ignoring_poison();
  if (!last_end || round < *last_end) return;
  const int64_t since_end = whole_ms(*last_end, round);
  if (since_end < kKeepwarmWindowStartMs || since_end > kKeepwarmWindowEndMs) return;
  const std::optional<TimePoint> last_attempt = *last_keepwarm_attempt.lock_ignoring_poison();
  if (last_attempt && whole_ms(*last_attempt, round) < kKeepwarmAttemptGapMs) return;

  if (!on_mains_power(app)) {
    logger.log("qwen: keepwarm skipped reason=power");
    store_time(last_keepwarm_attempt, now());
    return;
  }
  const std::optional<fs::path> audio = keepwarm_audio();
  if (!audio) {
    logger.log("qwen: keepwarm skipped reason=audio_missing");
    store_time(last_keepwarm_attempt, now());
    return;
  }
  if (keepwarm_running.exchange(true)) return;
  try {
    std::thread([self, config, path = *audio] {
      try {
        run_keepwarm(self, config, path);
      } catch (...) {
      }
      store_time(self->last_keepwarm_attempt, self->now());
      self->keepwarm_running.store(false);
    }).detach();
  } catch (const std::system_error& error) {
    logger.log(fmt::format("qwen: keepwarm failed duration_ms=0 error={}", error.what()));
    store_time(last_keepwarm_attempt, now());
    keepwarm_running.store(false);
  }
}

}  // namespace qwen

// --- The engine handle ---

void QwenEngine::prewarm_with_reason(std::string reason) { state_->prewarm_with_reason(state_, std::move(reason)); }

void QwenEngine::set_prewarm_idle_observer(std::optional<PrewarmIdleObserver> observer) {
  auto held = state_->prewarm_idle_observer.lock();
  if (held) **held = std::move(observer);
}

uint32_t QwenEngine::pending_prewarms() const { return state_->pending_prewarms.load(); }
bool QwenEngine::start_warm_ready() const { return state_->start_warm_ready(); }

void QwenEngine::set_always_armed(const platform::Platform& app, bool armed, std::string_view reason) {
  state_->set_always_armed(state_, app, armed, reason);
}
void QwenEngine::disable_always_armed(std::string_view reason) { state_->disable_always_armed(reason); }

void QwenEngine::suspend_always_armed_capture(const platform::Platform& app, std::string_view reason) {
  state_->disable_always_armed(reason);
  state_->release_prepared_recorder(app);
}

void QwenEngine::maintain_always_armed(const platform::Platform& app) { state_->maintain_always_armed(state_, app); }
bool QwenEngine::always_armed() const { return state_->always_armed.load(); }
bool QwenEngine::keepwarm_running() const { return state_->keepwarm_running.load(); }
bool QwenEngine::recorder_prewarm_in_flight() const { return state_->recorder_prewarm_in_flight.load(); }
bool QwenEngine::transcription_in_flight() const { return state_->transcription_in_flight.load(); }

}  // namespace orvix::core::speech
