// Starts and stops racing recorder preparations, warm-ups and upkeep rounds: no deadlock, no
// recorder left recording or alive, every recorder call on the main thread. Also built with
// ThreadSanitizer (ORVIX_TSAN), where it must run clean.
#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "core/speech/qwen_engine.h"
#include "core/speech/qwen_engine_fixture.h"

namespace orvix::core::speech {
namespace {

using namespace std::chrono_literals;
using ::orvix::testing::eventually;

class QwenEngineStressTest : public testing::QwenEngineTest {};

TEST_F(QwenEngineStressTest, StartAgainstPrewarmStaysConsistent) {
  QwenEngineOptions options = scripted_options();
  options.upkeep_sleep = std::chrono::hours(1);
  QwenEngine engine = make_engine(std::move(options));
  engine.prewarm_with_reason("app_start");
  ASSERT_TRUE(eventually([&] { return engine.pending_prewarms() == 0; }));
  engine.set_always_armed(app_, true, "controller_sync");

  // Stopped and joined on every way out, a failed start included.
  std::jthread preparer([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      engine.prewarm_recorder_with_reason(app_, "always_armed");
      engine.maintain_always_armed(app_);
      (void)engine.meter_snapshot();
      (void)engine.prepared_recorder_age_ms();
      std::this_thread::yield();
    }
  });
  std::jthread warmer([&](std::stop_token stop) {
    for (int i = 0; i < 100 && !stop.stop_requested(); ++i) {
      engine.prewarm_with_reason("dictation_start");
      (void)engine.start_warm_ready();
      std::this_thread::sleep_for(2ms);
    }
  });

  int stops = 0;
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(engine.start(app_, false, std::nullopt).has_value()) << log_text();
    if (i % 3 == 0) {
      engine.cancel(app_);
    } else {
      engine.stop_recording(app_);
      ++stops;
    }
  }
  preparer.request_stop();
  warmer.request_stop();
  preparer.join();
  warmer.join();
  settle(engine);
  engine.release_prepared_recorder(app_);

  // Each stop gave its final: the next start waits for the transcription before it cancels.
  int finals = 0;
  while (auto event = events_->try_recv()) {
    EXPECT_EQ(event->kind, TranscriptionEvent::Kind::Final) << event->text;
    ++finals;
  }
  EXPECT_EQ(finals, stops);
  EXPECT_EQ(script_->recording.load(), 0);
  EXPECT_EQ(script_->off_main_calls.load(), 0);
  EXPECT_TRUE(eventually([&] { return script_->destroyed.load() == script_->created.load(); }))
      << script_->created.load() << " created, " << script_->destroyed.load() << " destroyed";
  // Every preparation that began ended stored, released as a duplicate, or failed.
  EXPECT_EQ(log_count("qwen: recorder prewarm started"),
            log_count("qwen: recorder prewarm ready") + log_count("qwen: prepared recorder store skipped") +
                log_count("qwen: recorder prewarm failed"));
}

}  // namespace
}  // namespace orvix::core::speech
