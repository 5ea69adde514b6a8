// The Qwen engine's native recorder: the calls into a platform recorder (which run on the main
// thread only), the recorder settings, and the wait for an answer from the main thread with a
// time-out, in which an answer that comes too late is handed to a clean-up instead of being lost
// (a recorder started after its caller gave up must not go on recording).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/audio_recorder.h"
#include "platform/shell.h"

namespace orvix::core::speech::qwen {

using TimePoint = std::chrono::steady_clock::time_point;
// The engine's monotonic clock; tests pass one they move by hand.
using Clock = std::function<TimePoint()>;

// Whole milliseconds from `from` to `to` (0 when `to` is earlier).
int64_t whole_ms(TimePoint from, TimePoint to);

// A recorder as the engine passes it between threads; only the main thread calls into it. Empty:
// no recorder. Releasing a recorder is dropping the reference.
using RecorderHandle = std::shared_ptr<platform::AudioRecorder>;

// Linear PCM, 16000 Hz, one channel, 16-bit little-endian integers.
inline const platform::RecorderSettings kRecorderSettings{};

inline constexpr const char* kTimedOutWaitingForRecorder = "Timed out waiting for recorder";
inline constexpr const char* kRecorderNotPrepared = "Recorder not prepared.";
inline constexpr const char* kFailedToPrepare = "Failed to prepare Qwen recorder.";
inline constexpr const char* kFailedToStart = "Failed to start Qwen recorder.";
// The shell's text when it takes no more work for the main thread (its loop has ended).
inline constexpr const char* kMainThreadUnavailable = "The main thread is not accepting work.";

// The three timed calls of a start.
struct StartTimings {
  int64_t delete_ms = 0;
  int64_t prepare_ms = 0;
  int64_t record_ms = 0;
};

// What a recorder start cost; create_ms only for a recorder made by this start.
struct RecorderStartMetrics {
  std::optional<int64_t> create_ms;
  int64_t delete_ms = 0;
  int64_t prepare_ms = 0;
  int64_t record_ms = 0;
};

// The recorder kept ready for the next dictation.
struct PreparedRecorder {
  std::string source;  // who prepared it ("prewarm" for the preparation thread)
  RecorderHandle recorder;
  TimePoint prepared_at;
};

// The handle's address as the log lines show it.
uint64_t recorder_address(const RecorderHandle& recorder);

// --- Native calls (main thread only) ---

// A metering recorder on the file, prepared; the factory's error text, "Unknown error" for an
// empty one, or kFailedToPrepare.
std::expected<RecorderHandle, std::string> create_prepared_recorder(const platform::AudioRecorderFactory& recorders,
                                                                    const std::filesystem::path& path);
// Deletes the recorder's old file, prepares and records, timing each call on the clock.
std::expected<StartTimings, std::string> start_prepared_recorder(const RecorderHandle& recorder, const Clock& clock);
// Stops the recorder and drops this reference to it.
void stop_and_release(RecorderHandle& recorder);
// Peak power of channel 0 in decibels after a meter update; kSilencePowerDb without a recorder.
float read_peak(const RecorderHandle& recorder);

// --- Waiting for the main thread ---

enum class MainThreadWait {
  kRefused,   // the shell did not take the work
  kNoAnswer,  // no answer in time, or the work ended without one
};

template <typename Answer>
struct MainThreadReply {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<Answer> answer;
  bool finished = false;   // the work ran, or was dropped unrun
  bool abandoned = false;  // the caller stopped waiting
};

// Runs `query` on the main thread and waits at most `timeout` for its answer (directly, without a
// time-out, on the main thread itself). An answer that comes after the wait ended goes to
// `on_late`, on the main thread. A query that throws gives no answer. The query must not take a
// lock that a waiting caller may hold.
template <typename Query, typename Late>
auto call_on_main_thread(platform::Shell* shell, std::chrono::milliseconds timeout, Query query, Late on_late)
    -> std::expected<std::invoke_result_t<Query&>, MainThreadWait> {
  using Answer = std::invoke_result_t<Query&>;
  if (shell == nullptr) return std::unexpected(MainThreadWait::kRefused);
  if (shell->is_main_thread()) {
    try {
      return query();
    } catch (...) {
      return std::unexpected(MainThreadWait::kNoAnswer);
    }
  }

  auto reply = std::make_shared<MainThreadReply<Answer>>();
  // Marks the reply finished when the work is destroyed, run or not, so that a dropped task ends
  // the wait at once.
  struct Finisher {
    std::shared_ptr<MainThreadReply<Answer>> reply;
    ~Finisher() {
      {
        std::lock_guard hold(reply->mutex);
        reply->finished = true;
      }
      reply->answered.notify_all();
    }
  };
  auto finisher = std::make_shared<Finisher>();
  finisher->reply = reply;
  const bool posted = shell->post([finisher, query = std::move(query), on_late = std::move(on_late)]() mutable {
    std::optional<Answer> answer;
    try {
      answer.emplace(query());
    } catch (...) {
      return;
    }
    MainThreadReply<Answer>& out = *finisher->reply;
    bool late = false;
    {
      std::lock_guard hold(out.mutex);
      late = out.abandoned;
      if (!late) out.answer = std::move(answer);
      out.finished = true;
    }
    out.answered.notify_all();
    if (late) on_late(std::move(*answer));
  });
  finisher.reset();
  if (!posted) return std::unexpected(MainThreadWait::kRefused);

  std::unique_lock hold(reply->mutex);
  reply->answered.wait_for(hold, timeout, [&] { return reply->finished; });
  if (reply->answer) return std::move(*reply->answer);
  reply->abandoned = true;
  return std::unexpected(MainThreadWait::kNoAnswer);
}

}  // namespace orvix::core::speech::qwen
