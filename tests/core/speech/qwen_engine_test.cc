// The Qwen engine end to end: the headless microphone playing a WAV file, the platform recorder on
// the main thread, and the real worker script under Debian's python3 with the stand-in packages.
#include "core/speech/qwen_engine.h"

#include <gtest/gtest.h>

#include <future>

#include "core/speech/qwen_engine_fixture.h"
#include "core/speech/speech_fixtures.h"
#include "core/speech/temp_files.h"

namespace orvix::core::speech {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::orvix::testing::eventually;
using ::orvix::testing::ScopedEnv;
using ::orvix::testing::write_text;

class QwenDictationTest : public testing::QwenEngineTest {
 protected:
  // The microphone plays a tone, then stays quiet.
  void speak() {
    const fs::path tone = box_ / "tone.wav";
    testing::write_tone_wav(tone, 0.5, 0.5);
    ASSERT_TRUE(backends_.audio_input->play_wav(platform::WavPlayback{tone, 4.0, 320, true}).has_value());
  }
  // Starts a dictation and waits until the meter has heard the tone.
  void record(QwenEngine& engine) {
    ASSERT_TRUE(engine.start(app_, false, std::nullopt).has_value()) << log_text();
    ASSERT_TRUE(eventually([&] {
      auto meter = engine.meter_snapshot();
      return meter && meter->second > 0.1f;
    })) << log_text();
  }
};

TEST_F(QwenDictationTest, DictationGivesItsFinalWithTheStageLinesInOrder) {
  speak();
  QwenEngine engine = make_engine();
  record(engine);
  engine.stop_recording(app_);
  EXPECT_EQ(next_event(), TranscriptionEvent::final_text("heard speech [language=<none>]"));

  const std::vector<std::string> stages = without_numbers(log_lines("qwen: start stage="));
  EXPECT_EQ(stages, (std::vector<std::string>{
                        "qwen: start stage=join_transcription_task", "qwen: start stage=cancel_previous",
                        "qwen: start stage=runtime_ready", "qwen: start stage=validate_runtime",
                        "qwen: start stage=recording_lock", "qwen: start stage=run_on_main_thread_dispatched",
                        "qwen: start stage=recorder_ready", "qwen: start stage=recording_state_ready"}));
  const auto requested = log_lines("qwen: start requested");
  ASSERT_EQ(requested.size(), 1u);
  EXPECT_EQ(requested[0], "qwen: start requested in_flight=false language=auto model=Qwen3-ASR-1.7B-8bit");
  // The first start finds no prepared recorder, and says so before it reports its recorder.
  const auto recorder_lines = log_lines("qwen: recorder ");
  ASSERT_GE(recorder_lines.size(), 2u);
  EXPECT_TRUE(recorder_lines[0].starts_with("qwen: recorder reuse miss create_ms=")) << recorder_lines[0];
  EXPECT_TRUE(recorder_lines[1].starts_with("qwen: recorder started session=2 elapsed_ms=")) << recorder_lines[1];
  EXPECT_TRUE(recorder_lines[1].ends_with(" path=" + engine.prepared_path().string() + " reuse_hit=false"));

  // The start's own cancel raised the generation once before the recording got its session.
  const std::string log = log_text();
  EXPECT_LT(log.find("qwen: start stage=recorder_ready"), log.find("qwen: recorder started session=2"));
  EXPECT_LT(log.find("qwen: recorder started session=2"), log.find("qwen: start stage=recording_state_ready"));
  EXPECT_NE(log.find("qwen: stop requested session=2 path=" + engine.prepared_path().string()), std::string::npos);
  EXPECT_NE(log.find("qwen: recording snapshotted session=2 bytes="), std::string::npos);
  EXPECT_NE(log.find("qwen: transcription task succeeded session=2 duration_ms="), std::string::npos);
  EXPECT_NE(log.find(" chars=30\n"), std::string::npos);

  // The snapshot is gone; the next dictation's recorder is being prepared on the same file.
  engine.join_transcription_task();
  EXPECT_TRUE(qwen_files().empty());
  EXPECT_TRUE(log_eventually_has("qwen: recorder prewarm ready reason=stop"));
  EXPECT_TRUE(fs::exists(engine.prepared_path()));
  EXPECT_EQ(engine.prepared_path().parent_path(), *audio_capture::private_audio_dir());

  // The second dictation reuses it.
  record(engine);
  engine.stop_recording(app_);
  EXPECT_EQ(next_event(), TranscriptionEvent::final_text("heard speech [language=<none>]"));
  EXPECT_EQ(log_count("qwen: recorder reuse hit source=prewarm"), 1u);
  EXPECT_EQ(log_count("reuse_hit=true"), 3u);
  EXPECT_EQ(standin_records("load").size(), 1u);  // one worker served both
  settle(engine);
}

TEST_F(QwenDictationTest, CancelDuringATranscriptionDropsItsResult) {
  speak();
  QwenEngine engine = make_engine();
  record(engine);
  hold_worker();
  engine.stop_recording(app_);
  ASSERT_TRUE(eventually([&] { return standin_records("generate").size() == 1; }));
  EXPECT_TRUE(engine.transcription_in_flight());

  engine.cancel(app_);
  release_worker();
  engine.join_transcription_task();
  EXPECT_TRUE(log_eventually_has("qwen: transcription task succeeded session=2"));
  EXPECT_EQ(log_count("qwen: transcription task cleaned up session=2"), 1u);
  EXPECT_FALSE(engine.transcription_in_flight());
  EXPECT_TRUE(qwen_files().empty());
  // Everything the thread would have sent is on the channel by now: nothing.
  EXPECT_EQ(events_->try_recv(), std::nullopt);
  settle(engine);
}

// The app quits while the worker transcribes: the recording it works on and the engine's
// prepared file go with the quit's clean-up.
TEST_F(QwenDictationTest, AQuitDuringATranscriptionLeavesNoRecordingBehind) {
  speak();
  QwenEngine engine = make_engine();
  record(engine);
  hold_worker();
  engine.stop_recording(app_);
  ASSERT_TRUE(eventually([&] { return standin_records("generate").size() == 1; }));
  ASSERT_FALSE(qwen_files().empty());
  ASSERT_TRUE(log_eventually_has("qwen: recorder prewarm ready reason=stop"));
  ASSERT_TRUE(fs::exists(engine.prepared_path()));

  temp_files::remove_all();
  EXPECT_TRUE(qwen_files().empty());
  EXPECT_FALSE(fs::exists(engine.prepared_path()));
  release_worker();
  settle(engine);
}

TEST_F(QwenDictationTest, StartWhileATranscriptionIsInFlightWaitsAndResetsTheWorker) {
  speak();
  QwenEngine engine = make_engine();
  record(engine);
  hold_worker();
  engine.stop_recording(app_);
  ASSERT_TRUE(eventually([&] { return standin_records("generate").size() == 1; }));

  auto second = std::async(std::launch::async, [&] { return engine.start(app_, false, std::nullopt); });
  ASSERT_TRUE(log_eventually_has("qwen: waiting for previous transcription task to finish"));
  EXPECT_EQ(second.wait_for(0ms), std::future_status::timeout);
  release_worker();
  ASSERT_TRUE(second.get().has_value()) << log_text();
  // The first recording was still current when its transcription ended.
  EXPECT_EQ(next_event(), TranscriptionEvent::final_text("heard speech [language=<none>]"));

  // The second start's lines, in order.
  const auto lines = log_lines("qwen: ");
  size_t from = 0;
  for (const char* prefix :
       {"qwen: start requested in_flight=true", "qwen: waiting for previous transcription task to finish",
        "qwen: previous transcription task joined", "qwen: start stage=join_transcription_task",
        "qwen: resetting persistent worker before new recording", "qwen: start stage=worker_reset",
        "qwen: cancel requested", "qwen: start stage=cancel_previous", "qwen: start stage=runtime_ready",
        "qwen: start stage=validate_runtime", "qwen: start stage=recording_lock"}) {
    while (from < lines.size() && !lines[from].starts_with(prefix)) ++from;
    ASSERT_LT(from, lines.size()) << "missing in order: " << prefix << "\n" << log_text();
  }
  // The worker was replaced before the new recording; the old one was gone before the new loaded.
  const auto loads = standin_records("load");
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[1]["previous_alive"], false);

  ASSERT_TRUE(eventually([&] {
    auto meter = engine.meter_snapshot();
    return meter && meter->second > 0.1f;
  }));
  engine.stop_recording(app_);
  EXPECT_EQ(next_event(), TranscriptionEvent::final_text("heard speech [language=<none>]"));
  settle(engine);
}

TEST_F(QwenDictationTest, SilentRecordingGivesAnEmptyFinalWithoutATranscription) {
  QwenEngine engine = make_engine();
  ASSERT_TRUE(engine.start(app_, false, std::nullopt).has_value());
  engine.stop_recording(app_);
  EXPECT_EQ(next_event(), TranscriptionEvent::final_text(""));
  EXPECT_EQ(log_count("qwen: skip transcription due to low peak session=2 peak=0.0000\n"), 1u);
  EXPECT_EQ(log_count("transcription task started"), 0u);
  EXPECT_TRUE(qwen_files().empty());
  settle(engine);
}

TEST_F(QwenDictationTest, StopWithoutARecordingDoesNothing) {
  QwenEngine engine = make_engine();
  engine.stop_recording(app_);
  EXPECT_EQ(log_text(), "");
  EXPECT_EQ(events_->try_recv(), std::nullopt);
}

TEST_F(QwenDictationTest, SecondStartCancelsTheFirstRecording) {
  speak();
  QwenEngine engine = make_engine();
  record(engine);
  EXPECT_EQ(engine.generation(), 2u);  // the start's cancel, then the start
  record(engine);
  EXPECT_EQ(engine.generation(), 4u);
  EXPECT_EQ(log_count("qwen: canceled recording session=2 path=" + engine.prepared_path().string()), 1u);
  EXPECT_EQ(log_count("qwen: recorder started session=4"), 1u);
  engine.stop_recording(app_);
  EXPECT_EQ(next_event(), TranscriptionEvent::final_text("heard speech [language=<none>]"));
  EXPECT_EQ(events_->try_recv(), std::nullopt);
  settle(engine);
}

TEST_F(QwenDictationTest, StartWithoutARuntimeFails) {
  std::filesystem::remove(box_ / "venv/bin/python");
  QwenEngine engine = make_engine();
  EXPECT_EQ(engine.start(app_, false, std::nullopt).error(), kQwenRuntimeNotFound);
  EXPECT_FALSE(engine.runtime_ready());
  EXPECT_EQ(engine.diagnostics_summary(),
            "Available: No | Lang: auto | Model: models--mlx-community--Qwen3-ASR-1.7B-8bit (managed) | Python: Missing "
            "(managed)");
  EXPECT_EQ(engine.meter_snapshot(), std::nullopt);
}

TEST_F(QwenDictationTest, WorkerThatCannotStartFailsTheStartWithItsMessage) {
  QwenEngine engine = make_engine();
  engine.update_config(QwenConfig{"test/fail-load", "auto", false});
  EXPECT_EQ(engine.start(app_, false, std::nullopt).error(), "weights missing for test/fail-load");
  EXPECT_EQ(log_count("qwen: start stage=recording_lock"), 0u);
}

TEST_F(QwenDictationTest, FileTranscriptionPassesTheGivenLanguage) {
  QwenEngine engine = make_engine();
  write_text(box_ / "clip.txt", "bonjour");
  EXPECT_EQ(engine.transcribe_file(box_ / "clip.txt", "fr"), std::string("bonjour [language=French]"));
  EXPECT_EQ(engine.transcribe_file(box_ / "clip.txt", ""), std::string("bonjour [language=<none>]"));
  EXPECT_EQ(log_count("qwen: file transcription started language=fr path="), 1u);
  EXPECT_EQ(log_count("qwen: file transcription started language=auto path="), 1u);
  EXPECT_EQ(log_count("qwen: file transcription succeeded duration_ms="), 2u);
  EXPECT_TRUE(fs::exists(box_ / "clip.txt"));
  EXPECT_EQ(engine.generation(), 0u);
  EXPECT_EQ(events_->try_recv(), std::nullopt);
}

TEST_F(QwenDictationTest, FailedTranscriptionIsAnErrorEvent) {
  QwenEngineOptions options = scripted_options();
  script_->spoken = "fail";
  QwenEngine engine = make_engine(std::move(options));
  ASSERT_TRUE(engine.start(app_, false, std::nullopt).has_value());
  ASSERT_TRUE(eventually([&] { return engine.meter_snapshot()->second > 0.1f; }));
  engine.stop_recording(app_);
  EXPECT_EQ(next_event(), TranscriptionEvent::error("decoder failed on this clip"));
  EXPECT_EQ(log_count("qwen: transcription task failed session=2 duration_ms="), 1u);
  settle(engine);
}

TEST_F(QwenDictationTest, SavedCopyGoesToTheRecordingsFolderWhenAsked) {
  speak();
  QwenEngine engine = make_engine();
  engine.update_config(QwenConfig{kModelId, "auto", true});
  record(engine);
  engine.stop_recording(app_);
  EXPECT_EQ(next_event(), TranscriptionEvent::final_text("heard speech [language=<none>]"));
  const fs::path saved = box_.support() / "Recordings";
  ASSERT_TRUE(fs::is_directory(saved));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(saved)) names.push_back(entry.path().filename().string());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("qwen-")) << names[0];
  EXPECT_EQ(names[0].size(), std::string("qwen-20260101-120000-abcdef12.wav").size());
  settle(engine);
}

TEST_F(QwenDictationTest, UnloadReturnsTheEngineToIdleWithoutAWorker) {
  speak();
  QwenEngine engine = make_engine();
  record(engine);
  engine.stop_recording(app_);
  EXPECT_EQ(next_event(), TranscriptionEvent::final_text("heard speech [language=<none>]"));
  ASSERT_TRUE(log_eventually_has("qwen: recorder prewarm ready reason=stop"));
  const int pid = standin_records("load").back()["pid"].get<int>();

  engine.unload_runtime(app_);
  EXPECT_TRUE(testing::process_gone(pid));
  EXPECT_EQ(log_count("qwen: unload runtime requested"), 1u);
  EXPECT_EQ(log_count("qwen: prepared recorder released"), 1u);
  EXPECT_FALSE(fs::exists(engine.prepared_path()));
  EXPECT_EQ(engine.prepared_recorder_age_ms(), std::nullopt);
  EXPECT_FALSE(engine.start_warm_ready());
  settle(engine);
}

}  // namespace
}  // namespace orvix::core::speech
