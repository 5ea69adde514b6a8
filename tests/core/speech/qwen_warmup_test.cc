// Qwen warm-ups, the readiness test and the always-armed capture with its keep-warm runs, against
// the real worker script and a clock moved by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "core/speech/qwen_engine.h"
#include "core/speech/qwen_engine_fixture.h"

namespace orvix::core::speech {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::orvix::testing::eventually;
using ::orvix::testing::ScopedEnv;
using ::orvix::testing::write_text;

class QwenWarmupTest : public testing::QwenEngineTest {
 protected:
  // Upkeep rounds only when a test runs one itself.
  QwenEngineOptions quiet_options() const {
    QwenEngineOptions options = scripted_options();
    options.upkeep_sleep = std::chrono::hours(1);
    return options;
  }
  void ship_keepwarm_clip() { write_text(box_ / "resources/Diagnostics/Audio/en_hello.wav", "hello"); }
  // One dictation through the worker, which leaves it running and notes when it ended.
  void dictate(QwenEngine& engine) {
    ASSERT_TRUE(engine.start(app_, false, std::nullopt).has_value()) << log_text();
    ASSERT_TRUE(eventually([&] { return engine.meter_snapshot()->second > 0.1f; }));
    engine.stop_recording(app_);
    ASSERT_EQ(next_event(), TranscriptionEvent::final_text("scripted speech [language=<none>]"));
    engine.join_transcription_task();
  }
  // Runs one upkeep round and waits for a keep-warm run it started.
  bool keepwarm_round(QwenEngine& engine) {
    const size_t before = log_count("qwen: keepwarm started");
    engine.maintain_always_armed(app_);
    EXPECT_TRUE(eventually([&] { return !engine.keepwarm_running(); }));
    return log_count("qwen: keepwarm started") > before;
  }
};

TEST_F(QwenWarmupTest, TwoOverlappingWarmupsCallTheObserverOnceAfterBoth) {
  QwenEngine engine = make_engine(quiet_options());
  std::atomic<int> calls{0};
  std::atomic<uint32_t> pending_at_call{99};
  engine.set_prewarm_idle_observer([&] {
    pending_at_call = engine.pending_prewarms();
    calls.fetch_add(1);
  });
  hold_worker();
  engine.prewarm_with_reason("app_start");
  engine.prewarm_with_reason("dictation_start");
  EXPECT_EQ(engine.pending_prewarms(), 2u);
  ASSERT_TRUE(eventually([&] { return standin_records("load").size() == 1; }));
  EXPECT_FALSE(engine.start_warm_ready());
  release_worker();
  ASSERT_TRUE(eventually([&] { return engine.pending_prewarms() == 0 && calls.load() > 0; }));
  settle(engine);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(pending_at_call.load(), 0u);
  EXPECT_EQ(log_count("qwen: prewarm completed reason="), 2u);
  EXPECT_EQ(log_count(" worker=spawned duration_ms=0 model=mlx-community/Qwen3-ASR-1.7B-8bit language=auto\n"), 1u);
  EXPECT_EQ(log_count(" worker=reused duration_ms=0 model=mlx-community/Qwen3-ASR-1.7B-8bit language=auto\n"), 1u);
  EXPECT_TRUE(engine.start_warm_ready());
  engine.set_prewarm_idle_observer(std::nullopt);
}

TEST_F(QwenWarmupTest, WarmupPendingBehindARunningWorkerIsNotReady) {
  QwenEngine engine = make_engine(quiet_options());
  engine.prewarm_with_reason("app_start");
  ASSERT_TRUE(eventually([&] { return engine.pending_prewarms() == 0; }));
  EXPECT_TRUE(engine.start_warm_ready());

  // A file transcription holds the worker; a warm-up now waits behind it.
  write_text(box_ / "clip.txt", "hello");
  hold_worker();
  auto file = std::async(std::launch::async, [&] { return engine.transcribe_file(box_ / "clip.txt", "auto"); });
  ASSERT_TRUE(eventually([&] { return standin_records("generate").size() == 1; }));
  engine.prewarm_with_reason("dictation_start");
  EXPECT_EQ(engine.pending_prewarms(), 1u);
  EXPECT_FALSE(engine.start_warm_ready());
  release_worker();
  EXPECT_EQ(file.get(), std::string("hello [language=<none>]"));
  ASSERT_TRUE(eventually([&] { return engine.pending_prewarms() == 0; }));
  EXPECT_TRUE(engine.start_warm_ready());
  settle(engine);
}

TEST_F(QwenWarmupTest, FailedWarmupIsLoggedAndStillEndsTheCount) {
  QwenEngine engine = make_engine(quiet_options());
  std::atomic<int> calls{0};
  engine.set_prewarm_idle_observer([&] { calls.fetch_add(1); });
  engine.update_config(QwenConfig{"test/fail-load", "auto", false});
  engine.prewarm_with_reason("settings_reload");
  ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
  EXPECT_EQ(log_count("qwen: prewarm failed reason=settings_reload duration_ms=0 error=weights missing for "
                      "test/fail-load\n"),
            1u);
  EXPECT_FALSE(engine.start_warm_ready());
  settle(engine);
  engine.set_prewarm_idle_observer(std::nullopt);
}

struct WindowCase {
  int64_t since_ms;
  bool runs;
};

class KeepwarmWindowTest : public QwenWarmupTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(KeepwarmWindowTest, RunsFiveToThirtyMinutesAfterTheLastDictation) {
  ship_keepwarm_clip();
  QwenEngine engine = make_engine(quiet_options());
  engine.set_always_armed(app_, true, "controller_sync");
  dictate(engine);
  clock_.advance(GetParam().since_ms);
  EXPECT_EQ(keepwarm_round(engine), GetParam().runs) << log_text();
  if (GetParam().runs) {
    EXPECT_EQ(log_count("qwen: keepwarm started path=" + (box_ / "resources/Diagnostics/Audio/en_hello.wav").string()),
              1u);
    EXPECT_EQ(log_count("qwen: keepwarm succeeded duration_ms=0 chars=23\n"), 1u);
    EXPECT_EQ(log_count("qwen: worker ready context=keepwarm worker=reused"), 1u);
    EXPECT_EQ(events_->try_recv(), std::nullopt);  // the text is dropped
  }
  settle(engine);
}

INSTANTIATE_TEST_SUITE_P(Edges, KeepwarmWindowTest,
                         ::testing::Values(WindowCase{299999, false}, WindowCase{300000, true},
                                           WindowCase{1800000, true}, WindowCase{1800001, false}));

TEST_F(QwenWarmupTest, KeepwarmWaitsFiveMinutesBetweenAttempts) {
  ship_keepwarm_clip();
  QwenEngine engine = make_engine(quiet_options());
  engine.set_always_armed(app_, true, "controller_sync");
  dictate(engine);
  clock_.advance(300000);
  EXPECT_TRUE(keepwarm_round(engine));
  clock_.advance(299999);
  EXPECT_FALSE(keepwarm_round(engine));
  clock_.advance(1);
  EXPECT_TRUE(keepwarm_round(engine));
  settle(engine);
}

TEST_F(QwenWarmupTest, NoDictationMeansNoKeepwarm) {
  ship_keepwarm_clip();
  QwenEngine engine = make_engine(quiet_options());
  engine.set_always_armed(app_, true, "controller_sync");
  engine.prewarm_with_reason("app_start");
  ASSERT_TRUE(eventually([&] { return engine.pending_prewarms() == 0; }));
  for (int64_t step : {300000, 600000, 900000}) {
    clock_.advance(step);
    EXPECT_FALSE(keepwarm_round(engine));
  }
  settle(engine);
}

struct PowerCase {
  std::optional<bool> on_ac_power;
  std::optional<std::string> override_value;
  bool runs;
};

class KeepwarmPowerTest : public QwenWarmupTest, public ::testing::WithParamInterface<PowerCase> {};

TEST_P(KeepwarmPowerTest, RunsOnMainsPowerOrWithTheExactOverride) {
  ship_keepwarm_clip();
  backends_.system_info->set_on_ac_power(GetParam().on_ac_power);
  ScopedEnv battery("ORVIX_QWEN_KEEPWARM_ON_BATTERY", GetParam().override_value);
  QwenEngine engine = make_engine(quiet_options());
  engine.set_always_armed(app_, true, "controller_sync");
  dictate(engine);
  clock_.advance(600000);
  EXPECT_EQ(keepwarm_round(engine), GetParam().runs);
  EXPECT_EQ(log_count("qwen: keepwarm skipped reason=power\n"), GetParam().runs ? 0u : 1u);
  // A skipped attempt counts: the next one waits five minutes.
  clock_.advance(1000);
  EXPECT_FALSE(keepwarm_round(engine));
  settle(engine);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeepwarmPowerTest,
                         ::testing::Values(PowerCase{true, std::nullopt, true}, PowerCase{false, std::nullopt, false},
                                           PowerCase{std::nullopt, std::nullopt, false},
                                           PowerCase{false, "1", true}, PowerCase{false, "1 ", false},
                                           PowerCase{false, "true", false}));

TEST_F(QwenWarmupTest, MissingClipSkipsTheKeepwarm) {
  QwenEngine engine = make_engine(quiet_options());
  engine.set_always_armed(app_, true, "controller_sync");
  dictate(engine);
  clock_.advance(600000);
  EXPECT_FALSE(keepwarm_round(engine));
  EXPECT_EQ(log_count("qwen: keepwarm skipped reason=audio_missing\n"), 1u);
  settle(engine);
}

TEST_F(QwenWarmupTest, EnablingTwiceStartsOneUpkeepThread) {
  QwenEngine engine = make_engine(quiet_options());
  engine.set_always_armed(app_, true, "controller_sync");
  engine.set_always_armed(app_, true, "controller_sync");
  EXPECT_TRUE(engine.always_armed());
  EXPECT_EQ(log_count("qwen: always armed enabled reason=controller_sync\n"), 1u);
  engine.disable_always_armed("runtime_unload");
  EXPECT_FALSE(engine.always_armed());
  EXPECT_EQ(log_count("qwen: always armed loop stopped\n"), 1u);
  EXPECT_EQ(log_count("qwen: always armed disabled reason=runtime_unload\n"), 1u);
  // Already off: nothing to log, nothing to wait for.
  engine.disable_always_armed("runtime_unload");
  EXPECT_EQ(log_count("qwen: always armed disabled"), 1u);
  // On again: a new upkeep thread.
  engine.set_always_armed(app_, true, "controller_sync");
  engine.set_always_armed(app_, false, "controller_sync");
  EXPECT_EQ(log_count("qwen: always armed loop stopped\n"), 2u);
  settle(engine);
}

// This process's threads, and how often one has been switched out (it slept or was preempted).
std::set<long> thread_ids() {
  std::set<long> out;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) out.insert(std::stol(task.path().filename()));
  return out;
}
long switches_of(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  long total = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
      total += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

// Between rounds the upkeep thread sleeps its whole period in one wait, which a stop ends at
// once: an app idling in the tray all day is not woken ten times a second.
TEST_F(QwenWarmupTest, TheUpkeepThreadSleepsThroughItsPeriod) {
  QwenEngineOptions options = scripted_options();
  options.upkeep_sleep = 100ms;  // a round every 2 s
  QwenEngine engine = make_engine(std::move(options));
  const std::set<long> before = thread_ids();
  engine.set_always_armed(app_, true, "controller_sync");
  // The recorder made ready on the way has its own short thread.
  ASSERT_TRUE(log_eventually_has("qwen: recorder prewarm ready reason=always_armed_enable"));
  std::vector<long> started;
  ASSERT_TRUE(eventually([&] {
    started.clear();
    for (long tid : thread_ids()) {
      if (!before.contains(tid)) started.push_back(tid);
    }
    return started.size() == 1;
  })) << started.size() << " new threads";
  const long woke = switches_of(started.front());
  std::this_thread::sleep_for(1500ms);
  EXPECT_LE(switches_of(started.front()) - woke, 2);
  engine.set_always_armed(app_, false, "controller_sync");
  EXPECT_EQ(log_count("qwen: always armed loop stopped\n"), 1u);
  EXPECT_FALSE(thread_ids().contains(started.front()));
  settle(engine);
}

TEST_F(QwenWarmupTest, UpkeepKeepsAPreparedRecorder) {
  QwenEngineOptions options = scripted_options();
  options.upkeep_sleep = 1ms;
  QwenEngine engine = make_engine(std::move(options));
  engine.set_always_armed(app_, true, "controller_sync");
  ASSERT_TRUE(log_eventually_has("qwen: recorder prewarm ready reason=always_armed_enable"));
  ASSERT_TRUE(eventually([&] { return engine.prepared_recorder_age_ms().has_value(); }));
  engine.suspend_always_armed_capture(app_, "live_dictation_start");
  EXPECT_EQ(log_count("qwen: always armed disabled reason=live_dictation_start\n"), 1u);
  EXPECT_EQ(engine.prepared_recorder_age_ms(), std::nullopt);
  EXPECT_FALSE(fs::exists(engine.prepared_path()));
  settle(engine);
  EXPECT_EQ(script_->recording.load(), 0);
}

struct StaleCase {
  int64_t age_ms;
  bool refreshed;
};

class AlwaysArmedStaleTest : public QwenWarmupTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(AlwaysArmedStaleTest, PreparedRecorderIsRefreshedAfterFifteenSeconds) {
  QwenEngine engine = make_engine(quiet_options());
  engine.set_always_armed(app_, true, "controller_sync");
  ASSERT_TRUE(log_eventually_has("qwen: recorder prewarm ready reason=always_armed_enable"));
  ASSERT_TRUE(eventually([&] { return !engine.recorder_prewarm_in_flight(); }));
  clock_.advance(GetParam().age_ms);
  engine.maintain_always_armed(app_);
  ASSERT_TRUE(eventually([&] { return !engine.recorder_prewarm_in_flight(); }));
  const std::string age = std::to_string(GetParam().age_ms);
  EXPECT_EQ(log_count("qwen: always armed refreshing stale prepared recorder age_ms=" + age + "\n"),
            GetParam().refreshed ? 1u : 0u);
  EXPECT_EQ(log_count("qwen: recorder prewarm ready reason=always_armed_refresh"), GetParam().refreshed ? 1u : 0u);
  EXPECT_EQ(script_->created.load(), GetParam().refreshed ? 2 : 1);
  EXPECT_EQ(engine.prepared_recorder_age_ms(), GetParam().refreshed ? 0 : GetParam().age_ms);
  settle(engine);
}

INSTANTIATE_TEST_SUITE_P(Edges, AlwaysArmedStaleTest,
                         ::testing::Values(StaleCase{15000, false}, StaleCase{15001, true}));

TEST_F(QwenWarmupTest, StartDuringAKeepwarmSkipsTheWorkerCheck) {
  ship_keepwarm_clip();
  QwenEngine engine = make_engine(quiet_options());
  engine.set_always_armed(app_, true, "controller_sync");
  dictate(engine);
  clock_.advance(600000);
  hold_worker();
  engine.maintain_always_armed(app_);
  ASSERT_TRUE(engine.keepwarm_running());
  EXPECT_TRUE(engine.start_warm_ready());
  ASSERT_TRUE(engine.start(app_, false, std::nullopt).has_value());
  EXPECT_EQ(log_count("qwen: start stage=validate_runtime_skipped_keepwarm"), 1u);
  release_worker();
  engine.cancel(app_);
  settle(engine);
}

}  // namespace
}  // namespace orvix::core::speech
