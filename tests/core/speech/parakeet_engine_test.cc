#include "core/speech/parakeet_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <vector>

#include "core/audio_capture.h"
#include "core/diagnostics.h"
#include "core/speech/model_catalog.h"
#include "core/speech/engine_fixture.h"
#include "core/speech/parakeet_fixture.h"
#include "core/speech/speech_fixtures.h"
#include "platform/headless/headless_audio_input.h"
#include "support/test_support.h"

namespace orvix::core::speech {
namespace {

namespace fs = std::filesystem;
using ::orvix::testing::read_text;
using ::orvix::testing::eventually;
using ::orvix::testing::ScopedEnv;
using ::orvix::testing::write_text;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::SizeIs;
using namespace std::chrono_literals;

using ::orvix::testing::kSenseVoice;
using ::orvix::testing::pid_of;
constexpr const char* kV3 = ::orvix::testing::kParakeetV3;

std::string local_stamp_now() {
  const time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  struct tm parts {};
  ::localtime_r(&now, &parts);
  char stamp[32] = {};
  ::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &parts);
  return stamp;
}

// The microphone is a headless input and the recogniser the stand-in from the fixtures.
class ParakeetEngineTest : public ::orvix::testing::EngineTest {
 protected:
  ParakeetEngineTest() : EngineTest("parakeet") {}

  ::orvix::testing::ParakeetStandIn stand_in_{work_.path()};
  const fs::path& transducer_ = stand_in_.transducer;
  const fs::path& sense_voice_ = stand_in_.sense_voice;

  ParakeetConfig config(const std::string& model_id = kV3) const { return stand_in_.config(model_id); }
  std::vector<base::Json> runs() const { return stand_in_.runs(); }
};

// --- the whole path: played audio, the engine, the stand-in recogniser --------------------

TEST_F(ParakeetEngineTest, PlayedAudioEndsInTheRecognisersTranscriptForBothModelKinds) {
  struct Case {
    const char* model_id;
    const char* format;
    const char* stream;
    const char* text;
  };
  const Case cases[] = {
      {kV3, "json", "stderr", "book a table for two"},
      {kV3, "plain", "stdout", "the transducer in plain lines"},
      {kSenseVoice, "json", "stderr", "sense voice heard this"},
      {kSenseVoice, "plain", "stderr", "sense voice in plain lines"},
  };
  const fs::path tone = work_ / "tone.wav";
  ::orvix::testing::write_tone_wav(tone, 0.5, 0.4);
  ParakeetEngine engine(events_, config());
  size_t played = 0;
  for (const Case& c : cases) {
    ScopedEnv format_env("SHERPA_STANDIN_FORMAT", c.format);
    ScopedEnv stream_env("SHERPA_STANDIN_STREAM", c.stream);
    ScopedEnv text_env("SHERPA_STANDIN_TEXT", c.text);
    engine.update_config(config(c.model_id));
    ASSERT_TRUE(input_->play_wav(platform::WavPlayback{tone, 0.0, 320, false}).has_value());
    ASSERT_TRUE(engine.start(app_, false, std::nullopt).has_value());
    ASSERT_TRUE(input_->wait_for_completed_playbacks(++played, 60s));
    const auto meter = engine.meter_snapshot();
    ASSERT_TRUE(meter.has_value());
    EXPECT_GT(meter->second, 0.3f);
    engine.stop_recording(app_);

    EXPECT_EQ(next_event(), TranscriptionEvent::final_text(c.text)) << c.model_id << " " << c.format;
    wait_until_threads_done();
    EXPECT_FALSE(events_->try_recv().has_value());
  }
  const auto recorded = runs();
  ASSERT_THAT(recorded, SizeIs(std::size(cases)));
  for (size_t i = 0; i < recorded.size(); ++i) {
    // The whole half second, as the recording format has it.
    EXPECT_EQ(recorded[i]["wavs"][0],
              (base::Json{{"bits", 16}, {"channels", 1}, {"data_bytes", 16000}, {"rate", 16000}}));
    const bool sense_voice = std::string_view(cases[i].model_id) == kSenseVoice;
    const std::string first = sense_voice ? "--tokens=" + (sense_voice_ / "tokens.txt").string()
                                          : "--encoder=" + (transducer_ / "encoder.int8.onnx").string();
    EXPECT_EQ(recorded[i]["args"][0], first);
  }
}

// --- the silence test ---------------------------------------------------------------------

TEST_F(ParakeetEngineTest, AFixedSilenceTestDecidesWhetherTheRecogniserRuns) {
  // The activity gate's threshold does not move this engine's line.
  ScopedEnv gate_env("ORVIX_DICTATION_SILENCE_PEAK_MAX", "0.5");
  ParakeetEngine engine(events_, config());

  record(engine, 0.0029f);
  engine.stop_recording(app_);
  // The empty final is sent before stop_recording returns; no thread, no program.
  EXPECT_EQ(events_->try_recv(), TranscriptionEvent::final_text(""));
  EXPECT_THAT(recordings_left(), IsEmpty());
  EXPECT_THAT(runs(), IsEmpty());

  record(engine, 0.003f);
  engine.stop_recording(app_);
  EXPECT_EQ(next_event(), TranscriptionEvent::final_text("hello from the recogniser"));
  EXPECT_THAT(runs(), SizeIs(1));
  wait_until_threads_done();
}

TEST_F(ParakeetEngineTest, NoThanksRule) {
  ScopedEnv text_env("SHERPA_STANDIN_TEXT", "Thank you.");
  ParakeetEngine engine(events_, config());
  record(engine, 0.01f);
  engine.stop_recording(app_);
  EXPECT_EQ(next_event(), TranscriptionEvent::final_text("Thank you."));
  wait_until_threads_done();
}

// --- cancellation and generations ---------------------------------------------------------

TEST_F(ParakeetEngineTest, CancelKillsTheRecogniserAndNothingArrives) {
  ScopedEnv sleep_env("SHERPA_STANDIN_SLEEP", "60");
  ParakeetEngine engine(events_, config());
  record(engine, 0.5f);
  engine.stop_recording(app_);
  ASSERT_TRUE(eventually([&] { return !runs().empty(); }));
  const std::string pid = pid_of(runs().front());

  engine.cancel(app_);
  // Killed and reaped long before its 60-second sleep ends, and its recording deleted.
  EXPECT_TRUE(::orvix::testing::process_gone(pid)) << "process " << pid;
  wait_until_threads_done();
  EXPECT_FALSE(events_->try_recv().has_value());
}

TEST_F(ParakeetEngineTest, ANewerStartKillsTheOlderRunAndOnlyTheNewerResultArrives) {
  const fs::path slow_once = work_ / "slow-once";
  ScopedEnv slow_env("SHERPA_STANDIN_SLOW_ONCE", slow_once.string());
  ScopedEnv text_env("SHERPA_STANDIN_TEXT", "newer");
  ParakeetEngine engine(events_, config());
  record(engine, 0.5f);
  engine.stop_recording(app_);
  // The flag, not the run's record: the stand-in records first, and a run killed before it made
  // the flag would leave the slow run to the newer one.
  ASSERT_TRUE(eventually([&] { return fs::exists(slow_once); }));
  const std::string first_pid = pid_of(runs().front());

  record(engine, 0.5f);  // starting cancels the older run
  EXPECT_TRUE(::orvix::testing::process_gone(first_pid));
  engine.stop_recording(app_);

  EXPECT_EQ(next_event(), TranscriptionEvent::final_text("newer"));
  wait_until_threads_done();
  EXPECT_FALSE(events_->try_recv().has_value());
  EXPECT_THAT(runs(), SizeIs(2));
}

// --- start --------------------------------------------------------------------------------

TEST_F(ParakeetEngineTest, StartWithoutAModel) {
  const std::optional<std::string> paths[] = {std::nullopt, (work_ / "absent").string(), work_.path().string()};
  for (const auto& path : paths) {
    ParakeetConfig config = this->config();
    config.model_path = path;
    if (path == work_.path().string()) fs::remove(transducer_ / "tokens.txt");
    ParakeetEngine engine(events_, config);
    const auto started = engine.start(app_, false, std::nullopt);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "Parakeet model not found.");
    EXPECT_EQ(engine.generation(), 1u);
  }
  EXPECT_THAT(recordings_left(), IsEmpty());
}

TEST_F(ParakeetEngineTest, AStartWhileRecordingReplacesTheRecording) {
  ParakeetEngine engine(events_, config());
  record(engine, 0.5f);
  // A start begins with a cancel, so a second start is a new recording, not a no-op.
  record(engine, 0.5f);
  EXPECT_THAT(recordings_left(), SizeIs(1));
  EXPECT_EQ(engine.generation(), 4u);
  engine.cancel(app_);
}

TEST_F(ParakeetEngineTest, CaptureDetailsWhileRecording) {
  ParakeetConfig config = this->config();
  config.preferred_input_name = "Absent Mic";
  ParakeetEngine engine(events_, config);
  EXPECT_FALSE(engine.capture_info().has_value());
  record(engine, 0.5f);
  const auto info = engine.capture_info();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->requested_name, "Absent Mic");
  EXPECT_EQ(info->active_device_name, "USB Mic");
  EXPECT_TRUE(info->used_fallback);
  EXPECT_TRUE(info->voice_processing_requested);
  engine.stop_recording(app_);
  EXPECT_FALSE(engine.capture_info().has_value());
  EXPECT_EQ(next_event(), TranscriptionEvent::final_text("hello from the recogniser"));
  wait_until_threads_done();

  record(engine, 0.5f);
  EXPECT_TRUE(engine.capture_info().has_value());
  engine.cancel(app_);
  EXPECT_FALSE(engine.capture_info().has_value());
}

// --- failures of the run ------------------------------------------------------------------

TEST_F(ParakeetEngineTest, FailuresArriveAsErrorEvents) {
  ParakeetEngine engine(events_, config());
  {
    ScopedEnv exit_env("SHERPA_STANDIN_EXIT", "1");
    ScopedEnv out_env("SHERPA_STANDIN_STDOUT", "partial words\n");
    ScopedEnv err_env("SHERPA_STANDIN_STDERR", "");
    record(engine, 0.5f);
    engine.stop_recording(app_);
    EXPECT_EQ(next_event(), TranscriptionEvent::error("Parakeet process failed: [redacted, chars=13]"));
    wait_until_threads_done();

    engine.set_redact_output(false);
    record(engine, 0.5f);
    engine.stop_recording(app_);
    EXPECT_EQ(next_event(), TranscriptionEvent::error("Parakeet process failed: partial words"));
    wait_until_threads_done();
  }
  {
    ScopedEnv out_env("SHERPA_STANDIN_STDOUT", "");
    ScopedEnv err_env("SHERPA_STANDIN_STDERR", "Done!\n");
    record(engine, 0.5f);
    engine.stop_recording(app_);
    EXPECT_EQ(next_event(), TranscriptionEvent::error("Parakeet produced no transcript"));
    wait_until_threads_done();
  }
  record(engine, 0.5f);
  fs::remove(transducer_ / "joiner.int8.onnx");
  engine.stop_recording(app_);
  EXPECT_EQ(next_event(), TranscriptionEvent::error("Parakeet model not found"));
  wait_until_threads_done();
}

// --- saved copies -------------------------------------------------------------------------

TEST_F(ParakeetEngineTest, SavedCopyGoesToRecordingsUnderLocalTimeBeforeTheRun) {
  // Far from UTC, so a UTC stamp could not pass for a local one.
  ScopedEnv tz_env("TZ", "XYZ-05:45");
  ::tzset();
  ParakeetConfig config = this->config();
  config.save_recordings = true;
  ParakeetEngine engine(events_, config);

  record(engine, 0.5f);
  const std::string before = local_stamp_now();
  engine.stop_recording(app_);
  const std::string after = local_stamp_now();
  EXPECT_EQ(next_event(), TranscriptionEvent::final_text("hello from the recogniser"));
  wait_until_threads_done();

  const fs::path dir = diagnostics::support_dir() / "Recordings";
  std::vector<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(dir)) copies.push_back(entry.path());
  ASSERT_THAT(copies, SizeIs(1));
  const std::string name = copies[0].filename().string();
  EXPECT_THAT(name, MatchesRegex("parakeet-[0-9]{8}-[0-9]{6}-[0-9a-f]{8}\\.wav"));
  const std::string stamp = name.substr(9, 15);
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(fs::file_size(copies[0]), 44u + 640u);
  EXPECT_EQ(runs().at(0)["wavs"][0]["data_bytes"], 640);
  EXPECT_EQ(fs::status(copies[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(diagnostics::support_dir() / "Diagnostics"));
}

// --- transcribe_file ----------------------------------------------------------------------

TEST_F(ParakeetEngineTest, TranscribeFileRunsOnTheCallersThreadAndKeepsTheFile) {
  const fs::path wav = work_ / "clip.wav";
  ::orvix::testing::write_tone_wav(wav, 0.1, 0.2);
  ParakeetConfig config = this->config(kSenseVoice);
  config.language_code = "ko";
  ParakeetEngine engine(events_, config);

  EXPECT_EQ(engine.transcribe_file(wav, ""), "hello from the recogniser");
  EXPECT_EQ(engine.transcribe_file(wav, " ZH "), "hello from the recogniser");
  const auto recorded = runs();
  ASSERT_THAT(recorded, SizeIs(2));
  EXPECT_EQ(recorded[0]["args"][2], "--sense-voice-language=auto");
  EXPECT_EQ(recorded[1]["args"][2], "--sense-voice-language=zh");
  EXPECT_TRUE(fs::exists(wav));
  EXPECT_FALSE(events_->try_recv().has_value());
  EXPECT_EQ(engine.generation(), 0u);
  EXPECT_EQ(engine.config_snapshot().language_code, "ko");  // the engine's own code is untouched

  config.model_path = (work_ / "absent").string();
  engine.update_config(config);
  const auto missing = engine.transcribe_file(wav, "en");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Parakeet model not found");
}

// --- status -------------------------------------------------------------------------------

TEST_F(ParakeetEngineTest, StatusFollowsTheFilesOnDisk) {
  const fs::path installed = diagnostics::support_dir() / "ParakeetModels" / kV3;
  const fs::path support_binary = diagnostics::support_dir() / "Parakeet" / "sherpa-onnx-offline";
  write_text(support_binary, "#!/bin/sh\n");
  ParakeetConfig config = this->config();
  config.model_path = std::nullopt;
  ParakeetEngine engine(events_, config);

  struct Case {
    bool installed;
    std::optional<std::string> model_path;
    std::optional<std::string> binary_path;
    bool available;
    std::string summary;
  };
  const Case cases[] = {
      {true, std::nullopt, std::nullopt, true,
       "Available: Yes | Lang: auto | Model: parakeet-tdt-0.6b-v3-int8 (support) | Binary: sherpa-onnx-offline (support)"},
      {false, std::nullopt, std::nullopt, false,
       "Available: No | Lang: auto | Model: Missing | Binary: sherpa-onnx-offline (support)"},
      {false, transducer_.string(), ::orvix::testing::sherpa_standin().string(), true,
       "Available: Yes | Lang: auto | Model: transducer (custom) | Binary: sherpa-onnx-offline-standin (custom)"},
      {true, std::nullopt, (work_ / "absent").string(), true,
       "Available: Yes | Lang: auto | Model: parakeet-tdt-0.6b-v3-int8 (support) | Binary: sherpa-onnx-offline (support)"},
  };
  for (const Case& c : cases) {
    fs::remove_all(installed);
    if (c.installed) {
      for (const auto& name : parakeet_model_files(ParakeetModelKind::kTransducer)) write_text(installed / name, "m");
    }
    config.model_path = c.model_path;
    config.binary_path = c.binary_path;
    engine.update_config(config);
    EXPECT_EQ(engine.is_available(), c.available) << c.summary;
    EXPECT_EQ(engine.diagnostics_summary(), c.summary);
  }
  fs::remove(support_binary);
  config.binary_path = std::nullopt;
  engine.update_config(config);
  EXPECT_FALSE(engine.is_available());
  EXPECT_THAT(engine.diagnostics_summary(), HasSubstr("| Binary: Missing"));
}

}  // namespace
}  // namespace orvix::core::speech
