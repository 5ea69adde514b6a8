#include "core/controller/live_dictation.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "base/files.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "core/controller/controller.h"
#include "core/controller/provider.h"
#include "core/speech/activity_gate.h"
#include "core/speech/engine_support.h"
#include "core/speech/temp_files.h"
#include "core/wav.h"

namespace orvix::core::controller {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using settings::SttProvider;

namespace {

using JobChannel = base::Channel<fs::path>;
using StartChannel = base::Channel<std::expected<void, std::string>>;

void join_quietly(std::optional<std::thread>& thread) {
  if (thread && thread->joinable() && thread->get_id() != std::this_thread::get_id()) thread->join();
  thread.reset();
}

float read_or_zero(base::Guarded<float>& value) {
  auto guard = value.lock();
  return guard ? **guard : 0.0f;
}

// Closes a channel when the thread that owns this ends, however it ends.
template <typename Channel>
struct CloseOnExit {
  std::shared_ptr<Channel> channel;
  ~CloseOnExit() { channel->close(); }
};

}  // namespace

std::string live_chunk_file_name(uint32_t index) { return fmt::format("chunk_{:04}.wav", index); }

// --- Provider ---

LiveDictationProvider LiveDictationProvider::whisper(speech::WhisperEngine engine, std::string language_code) {
  return LiveDictationProvider(Engine(std::in_place_index<0>, std::move(engine)), std::move(language_code));
}
LiveDictationProvider LiveDictationProvider::parakeet(speech::ParakeetEngine engine, std::string language_code) {
  return LiveDictationProvider(Engine(std::in_place_index<1>, std::move(engine)), std::move(language_code));
}
LiveDictationProvider LiveDictationProvider::qwen(speech::QwenEngine engine, std::string language_code) {
  return LiveDictationProvider(Engine(std::in_place_index<2>, std::move(engine)), std::move(language_code));
}

SttProvider LiveDictationProvider::provider() const {
  switch (engine_.index()) {
    case 1: return SttProvider::Parakeet;
    case 2: return SttProvider::Qwen;
    default: return SttProvider::Whisper;
  }
}

std::expected<std::string, std::string> LiveDictationProvider::transcribe(const fs::path& wav) const {
  return std::visit([&](const auto& engine) { return engine.transcribe_file(wav, language_code_); }, engine_);
}

// --- Stop result ---

void LiveDictationStopResult::cleanup_after_final() {
  join_quietly(chunk_worker);
  speech::temp_files::remove(final_wav);
  speech::temp_files::remove(chunk_dir);
}

// --- Session ---

LiveDictationSession::LiveDictationSession(fs::path chunk_dir, LiveDictationLimits limits)
    : chunk_dir_(std::move(chunk_dir)), limits_(limits) {}

LiveDictationSession::~LiveDictationSession() {
  // The last handle may be one of the session's own threads: none of them touches the session any
  // more, so they are let go rather than joined.
  stop_.store(true);
  for (auto* slot : {&capture_thread_, &chunk_worker_}) {
    auto& thread = *slot->lock_ignoring_poison();
    if (thread && thread->joinable()) thread->detach();
  }
}

std::expected<std::shared_ptr<LiveDictationSession>, std::string> LiveDictationSession::start(
    LiveDictationProvider provider, audio_capture::AudioCaptureOptions options, EngineEventSender events,
    diagnostics::DiagnosticsLogger logger, LiveDictationLimits limits) {
  // Private from the start: the chunks hold the user's voice.
  const fs::path dir = speech::temp_files::noted_folder_path(speech::temp_files::kLiveDictationPrefix);
  if (auto made = base::create_private_dir(dir); !made) {
    speech::temp_files::remove(dir);
    return std::unexpected(made.error());
  }

  auto session = std::shared_ptr<LiveDictationSession>(new LiveDictationSession(dir, limits));
  auto jobs = std::make_shared<JobChannel>();
  auto started = std::make_shared<StartChannel>();
  const auto fail = [&](std::string message) -> std::expected<std::shared_ptr<LiveDictationSession>, std::string> {
    session->stop_.store(true);
    // Without a capture thread nobody else closes the job queue.
    std::optional<std::thread> capture = std::exchange(*session->capture_thread_.lock_ignoring_poison(), std::nullopt);
    if (!capture) jobs->close();
    join_quietly(capture);
    std::optional<std::thread> worker = session->take_chunk_worker();
    join_quietly(worker);
    speech::temp_files::remove(dir);
    return std::unexpected(std::move(message));
  };
  try {
    *session->chunk_worker_.lock_ignoring_poison() =
        std::thread([session, provider = std::move(provider), jobs, events, logger] {
          try {
            session->run_chunk_worker(provider, *jobs, events, logger);
          } catch (...) {
          }
        });
    *session->capture_thread_.lock_ignoring_poison() =
        std::thread([session, options = std::move(options), logger, jobs, started]() mutable {
          try {
            session->run_capture_loop(std::move(options), std::move(logger), jobs, started);
          } catch (...) {
          }
        });
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }

  auto answer = started->recv_timeout(limits.start_wait);
  if (!answer) return fail(kLiveCaptureStartTimedOut);
  if (!*answer) return fail(std::move(answer->error()));
  return session;
}

std::pair<float, float> LiveDictationSession::meter_snapshot() const {
  return {read_or_zero(last_level_), read_or_zero(max_peak_)};
}

void LiveDictationSession::record_level(float level, float capture_peak) {
  if (auto guard = last_level_.lock()) **guard = level;
  if (auto guard = max_peak_.lock()) **guard = std::max(**guard, capture_peak);
}

std::vector<fs::path> LiveDictationSession::chunks() const {
  auto guard = chunks_.lock();
  return guard ? **guard : std::vector<fs::path>{};
}

std::optional<std::thread> LiveDictationSession::take_chunk_worker() {
  auto guard = chunk_worker_.lock();
  if (!guard) return std::nullopt;
  return std::exchange(**guard, std::nullopt);
}

void LiveDictationSession::stop_capture() {
  chunk_streaming_.store(false);
  stop_.store(true);
  std::optional<std::thread> capture;
  if (auto guard = capture_thread_.lock()) capture = std::exchange(**guard, std::nullopt);
  join_quietly(capture);
}

void LiveDictationSession::cleanup_without_final() {
  auto worker = std::make_shared<std::optional<std::thread>>(take_chunk_worker());
  const fs::path dir = chunk_dir_;
  auto cleanup = [worker, dir] {
    join_quietly(*worker);
    speech::temp_files::remove(dir);
  };
  try {
    std::thread(cleanup).detach();
  } catch (const std::system_error&) {
    cleanup();
  }
}

void LiveDictationSession::keep_chunk(const fs::path& chunk, bool ended_by_stop, JobChannel& jobs) {
  if (auto list = chunks_.lock()) (**list).push_back(chunk);
  if (ended_by_stop || !chunk_streaming_.load()) return;
  const uint32_t before = pending_jobs_.fetch_add(1);
  if (before < limits_.most_pending_jobs) {
    if (!jobs.send(chunk)) pending_jobs_.fetch_sub(1);
  } else {
    // Live typing would only fall further behind: the final pass delivers the whole text.
    pending_jobs_.fetch_sub(1);
    chunk_streaming_.store(false);
  }
}

void LiveDictationSession::run_capture_loop(audio_capture::AudioCaptureOptions options,
                                            diagnostics::DiagnosticsLogger logger, std::shared_ptr<JobChannel> jobs,
                                            std::shared_ptr<StartChannel> started) {
  const CloseOnExit<JobChannel> close_jobs{jobs};
  const CloseOnExit<StartChannel> close_started{started};
  const auto& gate = speech::activity_gate::gate_config();
  const float active_level_min = gate.active_level_min;
  const float low_peak_max_for_empty = gate.low_peak_max_for_empty;

  uint32_t index = 0;
  fs::path chunk = chunk_dir_ / live_chunk_file_name(index);
  auto capture = audio_capture::AudioCaptureSession::start(chunk, options);
  if (!capture) {
    logger.log(fmt::format("live dictation: capture start failed: {}", capture.error()));
    speech::temp_files::remove(chunk);
    started->send(std::unexpected(capture.error()));
    return;
  }
  started->send({});

  for (;;) {
    const auto segment_start = Clock::now();
    float chunk_peak = 0.0f;
    std::optional<Clock::time_point> last_speech;
    Clock::duration length{};
    bool ended_by_stop = false;
    for (;;) {
      std::this_thread::sleep_for(limits_.poll);
      const auto now = Clock::now();
      const auto [level, capture_peak] = capture->meter_snapshot();
      record_level(level, capture_peak);
      chunk_peak = std::max({chunk_peak, capture_peak, level});
      if (level >= active_level_min) last_speech = now;
      length = now - segment_start;
      ended_by_stop = stop_.load();
      const bool too_long = std::chrono::floor<std::chrono::seconds>(length) > limits_.longest_whole_seconds;
      const bool paused = last_speech && now - *last_speech >= limits_.pause && length >= limits_.shortest;
      if (too_long || ended_by_stop || paused) break;
    }
    (void)std::move(*capture).stop();
    if (chunk_peak <= low_peak_max_for_empty || length < limits_.shortest) {
      speech::temp_files::remove(chunk);
    } else {
      keep_chunk(chunk, ended_by_stop, *jobs);
    }
    if (ended_by_stop) return;

    if (index < std::numeric_limits<uint32_t>::max()) ++index;
    chunk = chunk_dir_ / live_chunk_file_name(index);
    capture = audio_capture::AudioCaptureSession::start(chunk, options);
    if (!capture) {
      logger.log(fmt::format("live dictation: capture rotate failed: {}", capture.error()));
      speech::temp_files::remove(chunk);
      chunk_streaming_.store(false);
      return;
    }
  }
}

void LiveDictationSession::run_chunk_worker(const LiveDictationProvider& provider, JobChannel& jobs,
                                            const EngineEventSender& events,
                                            const diagnostics::DiagnosticsLogger& logger) {
  while (auto chunk = jobs.recv()) {
    // Once streaming is off no chunk text is sent: a chunk still queued is not worth a recogniser
    // run (the final pass covers it).
    if (!chunk_streaming_.load()) {
      pending_jobs_.fetch_sub(1);
      continue;
    }
    auto text = provider.transcribe(*chunk);
    pending_jobs_.fetch_sub(1);
    if (!chunk_streaming_.load()) continue;
    if (!text) {
      logger.log(
          fmt::format("live dictation: chunk transcription failed path={} error={}", chunk->string(), text.error()));
      continue;
    }
    if (!base::trim(*text).empty()) speech::send_engine_event(events, TranscriptionEvent::live_chunk(std::move(*text)));
  }
}

// --- Stop and the final pass ---

namespace {

void run_final_pass(LiveDictationStopResult result, const LiveDictationProvider& provider,
                    const EngineEventSender& events, const diagnostics::DiagnosticsLogger& logger) {
  auto text = provider.transcribe(result.final_wav);
  if (!text) {
    logger.log(fmt::format("live dictation: final transcription failed: {}", text.error()));
    speech::send_engine_event(events, TranscriptionEvent::error(std::move(text.error())));
  } else {
    speech::send_engine_event(events, TranscriptionEvent::live_final(std::move(*text)));
  }
  result.cleanup_after_final();
}

}  // namespace

void stop_live_dictation_session(const std::shared_ptr<LiveDictationSession>& session, LiveDictationProvider provider,
                                 const EngineEventSender& events, const diagnostics::DiagnosticsLogger& logger) {
  session->stop_capture();
  const std::vector<fs::path> chunks = session->chunks();
  if (chunks.empty()) {
    session->cleanup_without_final();
    speech::send_engine_event(events, TranscriptionEvent::live_final(std::string()));
    return;
  }
  const fs::path final_wav = session->chunk_dir() / ("final-" + base::uuid_v4() + ".wav");
  if (auto joined = audio_capture::concat_wav_files(chunks, final_wav); !joined) {
    session->cleanup_without_final();
    logger.log(fmt::format("live dictation: stop failed: {}", joined.error()));
    speech::send_engine_event(events, TranscriptionEvent::error(std::move(joined.error())));
    return;
  }
  auto result = std::make_shared<LiveDictationStopResult>(
      LiveDictationStopResult{final_wav, session->chunk_dir(), session->take_chunk_worker()});
  try {
    std::thread([result, provider = std::move(provider), events, logger] {
      try {
        run_final_pass(std::move(*result), provider, events, logger);
      } catch (...) {
        result->cleanup_after_final();
      }
    }).detach();
  } catch (const std::system_error& failure) {
    result->cleanup_after_final();
    speech::send_engine_event(events, TranscriptionEvent::error(fmt::format("failed to spawn thread: {}", failure.what())));
  }
}

// --- Controller members ---

LiveDictationProvider CoreController::live_dictation_provider(const settings::AppSettings& effective) const {
  switch (provider_for_model_id(effective.active_stt_model_id)) {
    case SttProvider::Parakeet: return LiveDictationProvider::parakeet(parakeet, effective.parakeet_language_code);
    case SttProvider::Qwen: return LiveDictationProvider::qwen(qwen, effective.qwen_language_code);
    case SttProvider::Whisper: break;
  }
  return LiveDictationProvider::whisper(whisper, effective.whisper_language_code);
}

void CoreController::stop_live_dictation_session(const std::shared_ptr<LiveDictationSession>& session,
                                                 LiveDictationProvider provider) {
  controller::stop_live_dictation_session(session, std::move(provider), engine_events, logger);
  sync_qwen_capture_mode();
}

}  // namespace orvix::core::controller
