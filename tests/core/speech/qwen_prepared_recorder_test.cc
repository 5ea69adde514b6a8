// The Qwen engine's prepared recorder with scripted recorders and a clock moved by hand: reuse
// and staleness, slow starts, the main-thread waits and the preparation thread.
#include <gtest/gtest.h>

#include <future>

#include "core/speech/qwen_engine.h"
#include "core/speech/qwen_engine_fixture.h"

namespace orvix::core::speech {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::orvix::testing::eventually;

class QwenPreparedRecorderTest : public testing::QwenEngineTest {
 protected:
  // A prepared recorder stored now, as the preparation thread would store it.
  void store_prepared(QwenEngine& engine) {
    auto recorder = engine.create_prepared_recorder_on_main(app_);
    ASSERT_TRUE(recorder.has_value()) << recorder.error();
    ASSERT_TRUE(engine.store_prepared_recorder(*recorder, "prewarm"));
  }
};

struct AgeCase {
  int64_t age_ms;
  bool reused;
};

class PreparedRecorderAgeTest : public QwenPreparedRecorderTest, public ::testing::WithParamInterface<AgeCase> {};

TEST_P(PreparedRecorderAgeTest, IsReusedUpToFifteenSeconds) {
  QwenEngine engine = make_engine(scripted_options());
  store_prepared(engine);
  clock_.advance(GetParam().age_ms);
  EXPECT_EQ(engine.prepared_recorder_age_ms(), GetParam().age_ms);

  auto session = engine.start_recorder_session(app_, engine.prepared_path());
  ASSERT_TRUE(session.has_value()) << session.error();
  EXPECT_EQ(session->reuse_hit, GetParam().reused);
  EXPECT_EQ(engine.prepared_recorder_age_ms(), std::nullopt);
  const std::string age = std::to_string(GetParam().age_ms);
  if (GetParam().reused) {
    EXPECT_EQ(log_count("qwen: recorder reuse hit source=prewarm idle_since_prepared_ms=" + age +
                        " delete_ms=0 prepare_ms=0 record_ms=0\n"),
              1u);
    EXPECT_EQ(script_->created.load(), 1);
    EXPECT_EQ(session->metrics.create_ms, std::nullopt);
  } else {
    EXPECT_EQ(log_count("qwen: prepared recorder stale source=prewarm idle_since_prepared_ms=" + age +
                        " threshold_ms=15000; recreating\n"),
              1u);
    EXPECT_EQ(log_count("qwen: recorder reuse miss create_ms=0 delete_ms=0 prepare_ms=0 record_ms=0\n"), 1u);
    EXPECT_EQ(script_->created.load(), 2);
    EXPECT_EQ(script_->destroyed.load(), 1);  // the stale one was released
    EXPECT_EQ(session->metrics.create_ms, 0);
  }
  EXPECT_EQ(script_->recording.load(), 1);
  EXPECT_EQ(script_->off_main_calls.load(), 0);
  engine.release_recorder_on_main(app_, session->recorder);
}

INSTANTIATE_TEST_SUITE_P(Edges, PreparedRecorderAgeTest, ::testing::Values(AgeCase{15000, true}, AgeCase{15001, false}));

struct RecordCase {
  int64_t record_ms;
  bool slow;
};

class SlowRecordTest : public QwenPreparedRecorderTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(SlowRecordTest, IsLoggedAboveOneHundredMilliseconds) {
  QwenEngine engine = make_engine(scripted_options());
  store_prepared(engine);
  script_->record_advances_clock_ms = GetParam().record_ms;
  auto session = engine.start_recorder_session(app_, engine.prepared_path());
  ASSERT_TRUE(session.has_value());
  EXPECT_TRUE(session->reuse_hit);
  EXPECT_EQ(session->metrics.record_ms, GetParam().record_ms);
  const std::string record = std::to_string(GetParam().record_ms);
  EXPECT_EQ(log_count("qwen: recorder reuse hit source=prewarm idle_since_prepared_ms=0 delete_ms=0 prepare_ms=0 "
                      "record_ms=" + record + "\n"),
            1u);
  EXPECT_EQ(log_count("qwen: recorder reuse slow source=prewarm idle_since_prepared_ms=0 record_ms=" + record + "\n"),
            GetParam().slow ? 1u : 0u);
  engine.release_recorder_on_main(app_, session->recorder);
}

INSTANTIATE_TEST_SUITE_P(Edges, SlowRecordTest, ::testing::Values(RecordCase{100, false}, RecordCase{101, true}));

TEST_F(QwenPreparedRecorderTest, ReuseThatFailsFallsBackToACreatedRecorder) {
  QwenEngine engine = make_engine(scripted_options());
  store_prepared(engine);
  script_->fail_record = true;
  auto failed = engine.start_recorder_session(app_, engine.prepared_path());
  EXPECT_EQ(failed.error(), "Failed to start Qwen recorder.");
  EXPECT_EQ(log_count("qwen: recorder reuse failed source=prewarm idle_since_prepared_ms=0 error=Failed to start "
                      "Qwen recorder.; falling back to cold start\n"),
            1u);
  EXPECT_EQ(script_->created.load(), 2);  // the cold start tried a new one
  EXPECT_EQ(script_->recording.load(), 0);

  script_->fail_record = false;
  store_prepared(engine);
  script_->fail_create = true;
  EXPECT_EQ(engine.create_prepared_recorder_on_main(app_).error(), "The input is busy.");
  script_->fail_create = false;
}

TEST_F(QwenPreparedRecorderTest, StartAnsweredAfterItsWaitIsStoppedAndReleased) {
  QwenEngineOptions options = scripted_options();
  options.waits.create_or_start = 50ms;
  QwenEngine engine = make_engine(std::move(options));
  script_->record_blocks_ms = 500;
  EXPECT_EQ(engine.start_recorder_session(app_, engine.prepared_path()).error(), "Timed out waiting for recorder");
  // The late recorder began recording, then was stopped and let go on the main thread.
  ASSERT_TRUE(eventually([&] { return script_->destroyed.load() == 1; }));
  EXPECT_EQ(script_->records.load(), 1);
  EXPECT_EQ(script_->stops.load(), 1);
  EXPECT_EQ(script_->recording.load(), 0);
  EXPECT_EQ(script_->off_main_calls.load(), 0);
}

TEST_F(QwenPreparedRecorderTest, EndedMainLoopRefusesTheWork) {
  QwenEngine engine = make_engine(scripted_options());
  stop_main_loop();
  EXPECT_EQ(engine.create_prepared_recorder_on_main(app_).error(), "The main thread is not accepting work.");
  EXPECT_EQ(engine.start_recorder_session(app_, engine.prepared_path()).error(),
            "The main thread is not accepting work.");
  EXPECT_EQ(script_->created.load(), 0);
}

TEST_F(QwenPreparedRecorderTest, NoRecorderNeedsNoMainThread) {
  QwenEngine engine = make_engine(scripted_options());
  stop_main_loop();
  EXPECT_EQ(engine.read_recorder_peak_on_main(app_, nullptr), -160.0f);
  auto cell = std::make_shared<base::Guarded<qwen::RecorderHandle>>();
  engine.stop_recorder_ptr_on_main(app_, cell);
  engine.release_recorder_on_main(app_, nullptr);
  EXPECT_FALSE(engine.store_prepared_recorder(nullptr, "prewarm"));
}

TEST_F(QwenPreparedRecorderTest, PeakIsReadOnTheMainThreadAndStopEmptiesTheCell) {
  QwenEngine engine = make_engine(scripted_options());
  auto session = engine.start_recorder_session(app_, engine.prepared_path());
  ASSERT_TRUE(session.has_value());
  script_->peak_db = -20.0f;
  EXPECT_EQ(engine.read_recorder_peak_on_main(app_, session->recorder), -20.0f);
  auto cell = std::make_shared<base::Guarded<qwen::RecorderHandle>>(session->recorder);
  session->recorder.reset();
  engine.stop_recorder_ptr_on_main(app_, cell);
  EXPECT_EQ(*cell->lock_ignoring_poison(), nullptr);
  EXPECT_EQ(script_->destroyed.load(), 1);
  EXPECT_EQ(script_->off_main_calls.load(), 0);
}

TEST_F(QwenPreparedRecorderTest, SecondStoreIsSkippedAndTheCallerReleasesItsRecorder) {
  QwenEngine engine = make_engine(scripted_options());
  store_prepared(engine);
  clock_.advance(40);
  auto second = engine.create_prepared_recorder_on_main(app_);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(engine.store_prepared_recorder(*second, "prewarm"));
  const auto lines = log_lines("qwen: prepared recorder store skipped source=prewarm existing=");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" existing_source=prewarm existing_age_ms=40 new=" +
                          std::to_string(qwen::recorder_address(*second))),
            std::string::npos)
      << lines[0];
}

TEST_F(QwenPreparedRecorderTest, PreparationStoresOneRecorderAndSkipsWhatIsNotNeeded) {
  QwenEngine engine = make_engine(scripted_options());
  script_->record_blocks_ms = 0;
  // Hold the main thread so that the first preparation is still running when the second comes.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(backends_.shell->post([released] { released.wait(); }));
  engine.prewarm_recorder_with_reason(app_, "always_armed");
  ASSERT_TRUE(log_eventually_has("qwen: recorder prewarm started reason=always_armed path=" +
                                 engine.prepared_path().string() + "\n"));
  engine.prewarm_recorder_with_reason(app_, "always_armed_refresh");
  EXPECT_EQ(log_count("qwen: recorder prewarm skipped reason=always_armed_refresh in_flight=true\n"), 1u);
  release.set_value();
  ASSERT_TRUE(log_eventually_has("qwen: recorder prewarm ready reason=always_armed duration_ms=0\n"));
  ASSERT_TRUE(eventually([&] { return !engine.recorder_prewarm_in_flight(); }));
  EXPECT_EQ(log_count("qwen: prepared recorder stored source=prewarm recorder="), 1u);

  engine.prewarm_recorder_with_reason(app_, "stop");
  EXPECT_EQ(log_count("qwen: recorder prewarm skipped reason=stop prepared=true\n"), 1u);
  EXPECT_EQ(script_->created.load(), 1);
  EXPECT_EQ(script_->off_main_calls.load(), 0);

  engine.release_prepared_recorder(app_);
  EXPECT_EQ(log_count("qwen: prepared recorder released\n"), 1u);
  EXPECT_FALSE(fs::exists(engine.prepared_path()));
  EXPECT_EQ(script_->destroyed.load(), 1);
}

TEST_F(QwenPreparedRecorderTest, PreparationWithoutARuntimeIsSkipped) {
  fs::remove(box_ / "hf/hub/models--mlx-community--Qwen3-ASR-1.7B-8bit");
  QwenEngine engine = make_engine(scripted_options());
  engine.prewarm_recorder_with_reason(app_, "cancel");
  EXPECT_EQ(log_count("qwen: recorder prewarm skipped reason=cancel runtime_ready=false\n"), 1u);
  EXPECT_FALSE(engine.recorder_prewarm_in_flight());
}

TEST_F(QwenPreparedRecorderTest, PreparationDuringARecordingIsSkipped) {
  QwenEngine engine = make_engine(scripted_options());
  ASSERT_TRUE(engine.start(app_, false, std::nullopt).has_value());
  engine.prewarm_recorder_with_reason(app_, "always_armed");
  EXPECT_EQ(log_count("qwen: recorder prewarm skipped reason=always_armed active_recording=true\n"), 1u);
  engine.cancel(app_);
  EXPECT_TRUE(log_eventually_has("qwen: recorder prewarm ready reason=cancel"));
  EXPECT_EQ(script_->recording.load(), 0);
  settle(engine);
}

TEST_F(QwenPreparedRecorderTest, PreparationThatFindsARecorderStoredMeanwhileLeavesIt) {
  QwenEngine engine = make_engine(scripted_options());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(backends_.shell->post([released] { released.wait(); }));
  // A start obtaining its recorder holds the recorder lock while it waits for the main thread.
  auto session = std::async(std::launch::async, [&] { return engine.start_recorder_session(app_, engine.prepared_path()); });
  ASSERT_TRUE(eventually([&] { return backends_.shell->pending_tasks() == 1; }));
  engine.prewarm_recorder_with_reason(app_, "always_armed");
  ASSERT_TRUE(engine.recorder_prewarm_in_flight());
  ASSERT_TRUE(engine.store_prepared_recorder(std::make_shared<testing::ScriptedRecorder>(script_, box_ / "other.wav"),
                                             "prewarm"));
  release.set_value();
  ASSERT_TRUE(session.get().has_value());
  ASSERT_TRUE(eventually([&] { return !engine.recorder_prewarm_in_flight(); }));
  EXPECT_EQ(log_count("qwen: recorder prewarm skipped reason=always_armed stale_request=true\n"), 1u);
  EXPECT_EQ(log_count("qwen: recorder prewarm started"), 0u);
  EXPECT_EQ(script_->created.load(), 1);  // the start's own
}

}  // namespace
}  // namespace orvix::core::speech
