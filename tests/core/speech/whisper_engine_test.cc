#include "core/speech/whisper_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

#include "base/unicode.h"
#include "core/audio_capture.h"
#include "core/diagnostics.h"
#include "core/speech/model_catalog.h"
#include "core/speech/engine_fixture.h"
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
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::SizeIs;
using namespace std::chrono_literals;

// A whisper-cli stand-in that tells the test what it was given. It takes the real command line
// and acts on these variables:
//   WE_ARGS        file that receives the arguments, one run per line
//   WE_PIDS        file that receives the process id, one run per line
//   WE_COPY_WAV    where to copy the -f input
//   WE_TRANSCRIPT  text written to BASE.txt
//   WE_STDERR      text printed on standard error
//   WE_SLEEP       seconds to sleep (the sleep replaces the process, so a kill ends it)
//   WE_SLOW_ONCE   flag file: the first run (while it is missing) creates it, writes "older" and
//                  sleeps a minute; later runs go on as usual
//   WE_EXIT        exit status
constexpr const char* kStandIn = R"(#!/bin/sh
[ -n "${WE_ARGS:-}" ] && printf '%s\n' "$*" >>"$WE_ARGS"
base=
wav=
while [ $# -gt 0 ]; do
  case "$1" in
    -of) base=$2; shift ;;
    -f) wav=$2; shift ;;
  esac
  shift
done
[ -n "${WE_COPY_WAV:-}" ] && cp "$wav" "$WE_COPY_WAV"
[ -n "${WE_TRANSCRIPT+x}" ] && printf '%s' "$WE_TRANSCRIPT" >"$base.txt"
[ -n "${WE_STDERR:-}" ] && printf '%s' "$WE_STDERR" >&2
[ -n "${WE_PIDS:-}" ] && echo $$ >>"$WE_PIDS"
if [ -n "${WE_SLOW_ONCE:-}" ] && [ ! -e "$WE_SLOW_ONCE" ]; then
  : >"$WE_SLOW_ONCE"
  printf 'older' >"$base.txt"
  exec sleep 60
fi
[ -n "${WE_SLEEP:-}" ] && exec sleep "$WE_SLEEP"
exit "${WE_EXIT:-0}"
)";

// The microphone is a headless input and whisper-cli the stand-in above.
class WhisperEngineTest : public ::orvix::testing::EngineTest {
 protected:
  WhisperEngineTest() : EngineTest("whisper") {}

  fs::path stand_in_ = work_ / "whisper-cli";
  fs::path model_ = work_ / "model.bin";

  void SetUp() override {
    EngineTest::SetUp();
    write_text(stand_in_, kStandIn);
    fs::permissions(stand_in_, fs::perms::owner_all);
    write_text(model_, "model bytes");
  }

  WhisperConfig config() const {
    WhisperConfig config;
    config.model_id = "tiny";
    config.model_path = model_.string();
    config.binary_path = stand_in_.string();
    return config;
  }

  std::vector<std::string> lines_of(const fs::path& file) const {
    std::vector<std::string> lines;
    if (!fs::exists(file)) return lines;
    const std::string text = read_text(file);
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }
};

// --- the whole path with the real whisper-cli -----------------------------------------------

TEST_F(WhisperEngineTest, RecordsPlayedSpeechAndTheRealProgramTranscribesIt) {
  REQUIRE_REAL_WHISPER_CLI();
  const fs::path model = work_ / "scripted.bin";
  const fs::path speech = work_ / "speech.wav";
  ::orvix::testing::make_scripted_model(model, "please book a table for two at seven", "1.0");
  ::orvix::testing::make_speech_wav(speech, "Please book a table for two at seven.");
  ASSERT_TRUE(input_->play_wav(platform::WavPlayback{speech, 0.0, 320, false}).has_value());

  WhisperConfig config = this->config();
  config.model_path = model.string();
  config.binary_path = ::orvix::testing::real_whisper_cli().string();
  config.language_code = "en";
  WhisperEngine engine(events_, config);
  ASSERT_TRUE(engine.start(app_, false, std::nullopt).has_value());
  ASSERT_TRUE(input_->wait_for_completed_playbacks(1, 60s));
  const auto meter = engine.meter_snapshot();
  ASSERT_TRUE(meter.has_value());
  EXPECT_GT(meter->second, 0.05f);  // espeak speaks well above the silence gate
  engine.stop_recording(app_);

  const auto event = next_event(120s);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(*event, TranscriptionEvent::final_text("please book a table for two at seven"));
  wait_until_threads_done();
  EXPECT_FALSE(events_->try_recv().has_value());
}

// --- the silence gate and the "thanks" rule -------------------------------------------------

TEST_F(WhisperEngineTest, SilenceGateDecidesWhetherTheProgramRuns) {
  const fs::path args = work_ / "args";
  ScopedEnv args_env("WE_ARGS", args.string());
  ScopedEnv transcript_env("WE_TRANSCRIPT", "spoken words");
  WhisperEngine engine(events_, config());

  record(engine, 0.0029f);
  engine.stop_recording(app_);
  // The empty final is sent before stop_recording returns; no thread, no program.
  EXPECT_EQ(events_->try_recv(), TranscriptionEvent::final_text(""));
  EXPECT_THAT(recordings_left(), IsEmpty());
  EXPECT_FALSE(fs::exists(args));

  record(engine, 0.003f);
  engine.stop_recording(app_);
  EXPECT_EQ(next_event(), TranscriptionEvent::final_text("spoken words"));
  EXPECT_THAT(lines_of(args), SizeIs(1));
  wait_until_threads_done();
}

TEST_F(WhisperEngineTest, QuietThanksBecomesAnEmptyFinal) {
  struct Case {
    const char* transcript;
    float peak;
    const char* expected;
  };
  const Case cases[] = {
      {"Thank you.", 0.01f, ""},
      {"Thank you.", 0.02f, "Thank you."},
      {"Thank you for the report.", 0.01f, "Thank you for the report."},
      {"thanks", 0.015f, ""},
      {"  Thanks!  ", 0.004f, ""},
  };
  WhisperEngine engine(events_, config());
  for (const Case& c : cases) {
    ScopedEnv transcript_env("WE_TRANSCRIPT", c.transcript);
    record(engine, c.peak);
    engine.stop_recording(app_);
    EXPECT_EQ(next_event(), TranscriptionEvent::final_text(c.expected)) << c.transcript << " at " << c.peak;
    wait_until_threads_done();
  }
}

// --- cancellation and generations -----------------------------------------------------------

TEST_F(WhisperEngineTest, CancelKillsTheRunningProgramAndNothingArrives) {
  const fs::path pids = work_ / "pids";
  ScopedEnv pids_env("WE_PIDS", pids.string());
  ScopedEnv sleep_env("WE_SLEEP", "60");
  ScopedEnv transcript_env("WE_TRANSCRIPT", "too late");
  WhisperEngine engine(events_, config());
  record(engine, 0.5f);
  engine.stop_recording(app_);
  ASSERT_TRUE(eventually([&] { return !lines_of(pids).empty(); }));
  const std::string pid = lines_of(pids).front();

  engine.cancel(app_);
  // Killed and reaped long before its 60-second sleep ends.
  EXPECT_TRUE(::orvix::testing::process_gone(pid)) << "process " << pid;
  wait_until_threads_done();
  EXPECT_FALSE(events_->try_recv().has_value());
}

TEST_F(WhisperEngineTest, ANewerStartMakesTheOlderResultHarmless) {
  const fs::path pids = work_ / "pids";
  ScopedEnv pids_env("WE_PIDS", pids.string());
  const fs::path slow_once = work_ / "slow-once";
  ScopedEnv slow_env("WE_SLOW_ONCE", slow_once.string());
  ScopedEnv transcript_env("WE_TRANSCRIPT", "newer");
  WhisperEngine engine(events_, config());
  record(engine, 0.5f);
  engine.stop_recording(app_);
  // The flag, not the pid: the stand-in writes its pid first, and a run killed before it made the
  // flag would leave the slow run to the newer one.
  ASSERT_TRUE(eventually([&] { return fs::exists(slow_once); }));
  const std::string first_pid = lines_of(pids).front();

  record(engine, 0.5f);  // starting cancels the older run
  engine.stop_recording(app_);

  EXPECT_EQ(next_event(), TranscriptionEvent::final_text("newer"));
  EXPECT_TRUE(::orvix::testing::process_gone(first_pid));
  wait_until_threads_done();
  EXPECT_FALSE(events_->try_recv().has_value());
  EXPECT_THAT(lines_of(pids), SizeIs(2));
}

// --- start -----------------------------------------------------------------------------------

TEST_F(WhisperEngineTest, StartWithoutAModelNamesTheExpectedFile) {
  struct Case {
    std::string model_id;
    std::optional<std::string> model_path;
    std::string expected;
  };
  const Case cases[] = {
      {"large-v3-turbo", std::nullopt, "Whisper model not found (expected ggml-large-v3-turbo.bin)."},
      {"large-v3-turbo", "", "Whisper model not found (expected ggml-large-v3-turbo.bin)."},
      // A custom path that is not a file is ignored; the configured id still names the file.
      {"small.en", work_.path().string(), "Whisper model not found (expected ggml-small.en.bin)."},
      {"my-own-model", (work_ / "absent.bin").string(), "Whisper model not found (expected unknown)."},
  };
  for (const Case& c : cases) {
    WhisperConfig config = this->config();
    config.model_id = c.model_id;
    config.model_path = c.model_path;
    WhisperEngine engine(events_, config);
    const auto started = engine.start(app_, false, std::nullopt);
    ASSERT_FALSE(started.has_value()) << c.model_id;
    EXPECT_EQ(started.error(), c.expected);
    EXPECT_EQ(engine.generation(), 1u);
  }
  EXPECT_THAT(recordings_left(), IsEmpty());
}

// --- failures of the run --------------------------------------------------------------------

TEST_F(WhisperEngineTest, FailuresArriveAsErrorEventsInASentenceWithTheOutputInTheFailureLog) {
  ScopedEnv exit_env("WE_EXIT", "1");
  ScopedEnv stderr_env("WE_STDERR", "model file is damaged\n");
  WhisperEngine engine(events_, config());
  auto logged = std::make_shared<base::Guarded<std::vector<std::string>>>();
  engine.set_failure_log([logged](const std::string& line) { (**logged->lock()).push_back(line); });

  // The program's error output is used whether redaction is on or off.
  for (const bool redact : {true, false}) {
    engine.set_redact_output(redact);
    record(engine, 0.5f);
    engine.stop_recording(app_);
    EXPECT_EQ(next_event(),
              TranscriptionEvent::error("Whisper could not transcribe the recording: model file is damaged."))
        << redact;
    wait_until_threads_done();
  }
  // A file transcription (the speech-to-text check, live dictation) logs the same way.
  const fs::path wav = work_ / "clip.wav";
  write_text(wav, "RIFF");
  const auto text = engine.transcribe_file(wav, "en");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "Whisper could not transcribe the recording: model file is damaged.");
  EXPECT_EQ(**logged->lock(),
            std::vector<std::string>(3, "whisper-cli failed (exit status 1): model file is damaged\n"));
}

TEST_F(WhisperEngineTest, AModelGoneBeforeTheRunGivesTheRunnersText) {
  ScopedEnv transcript_env("WE_TRANSCRIPT", "never read");
  WhisperEngine engine(events_, config());
  record(engine, 0.5f);
  fs::remove(model_);
  engine.stop_recording(app_);
  EXPECT_EQ(next_event(), TranscriptionEvent::error("Whisper model not found"));
  wait_until_threads_done();
}

// --- saved copies ---------------------------------------------------------------------------

TEST_F(WhisperEngineTest, SavedCopyIsWrittenBeforeTheProgramRuns) {
  const fs::path seen = work_ / "seen.wav";
  ScopedEnv copy_env("WE_COPY_WAV", seen.string());
  ScopedEnv transcript_env("WE_TRANSCRIPT", "saved");
  WhisperConfig config = this->config();
  config.save_recordings = true;
  WhisperEngine engine(events_, config);

  record(engine, 0.5f);
  engine.stop_recording(app_);
  EXPECT_EQ(next_event(), TranscriptionEvent::final_text("saved"));
  wait_until_threads_done();

  const fs::path dir = diagnostics::support_dir() / "Diagnostics" / "Recordings";
  std::vector<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(dir)) copies.push_back(entry.path());
  ASSERT_THAT(copies, SizeIs(1));
  EXPECT_THAT(copies[0].filename().string(), MatchesRegex("whisper-[0-9]{8}-[0-9]{6}-[0-9a-f]{8}\\.wav"));
  EXPECT_EQ(read_text(copies[0]), read_text(seen));  // the very bytes whisper-cli was given
  EXPECT_EQ(fs::file_size(copies[0]), 44u + 640u);
  EXPECT_EQ(fs::status(copies[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

// --- transcribe_file ------------------------------------------------------------------------

TEST_F(WhisperEngineTest, TranscribeFileRunsOnTheCallersThreadAndKeepsTheFile) {
  const fs::path args = work_ / "args";
  ScopedEnv args_env("WE_ARGS", args.string());
  ScopedEnv transcript_env("WE_TRANSCRIPT", "  from a file \n");
  const fs::path wav = work_ / "clip.wav";
  write_text(wav, "RIFF");
  WhisperConfig config = this->config();
  config.model_id = "small.en";
  WhisperEngine engine(events_, config);

  EXPECT_EQ(engine.transcribe_file(wav, "de"), "from a file");
  config.model_id = "tiny";
  engine.update_config(config);
  EXPECT_EQ(engine.transcribe_file(wav, " Fr "), "from a file");
  EXPECT_EQ(engine.transcribe_file(wav, ""), "from a file");

  const auto runs = lines_of(args);
  ASSERT_THAT(runs, SizeIs(3));
  EXPECT_THAT(runs[0], HasSubstr(" -l en -otxt "));
  EXPECT_THAT(runs[1], HasSubstr(" -l Fr -otxt "));
  EXPECT_THAT(runs[2], HasSubstr(" -l auto -otxt "));
  EXPECT_TRUE(fs::exists(wav));
  EXPECT_FALSE(events_->try_recv().has_value());
  EXPECT_EQ(engine.generation(), 0u);
  EXPECT_EQ(engine.config_snapshot().language_code, "auto");  // the engine's own code is untouched
}

TEST_F(WhisperEngineTest, TranscribeFileWithoutAModel) {
  WhisperConfig config = this->config();
  config.model_path = std::nullopt;
  WhisperEngine engine(events_, config);
  const auto text = engine.transcribe_file(work_ / "clip.wav", "en");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "Whisper model not found");
}

// --- status ---------------------------------------------------------------------------------

TEST_F(WhisperEngineTest, StatusFollowsTheFilesOnDisk) {
  const WhisperModel tiny = *WhisperModelCatalog::model_for("tiny");
  const fs::path installed = diagnostics::support_dir() / "WhisperModels" / tiny.file_name;
  fs::create_directories(installed.parent_path());
  WhisperConfig config = this->config();
  config.model_path = std::nullopt;
  WhisperEngine engine(events_, config);

  struct Case {
    std::optional<uint64_t> installed_size;
    std::optional<std::string> model_path;
    std::optional<std::string> binary_path;
    bool available;
    std::string summary;
  };
  const std::string support_binary = (diagnostics::support_dir() / "Whisper" / "whisper-cli").string();
  fs::create_directories(diagnostics::support_dir() / "Whisper");
  fs::copy_file(stand_in_, support_binary);
  const Case cases[] = {
      {tiny.size, std::nullopt, stand_in_.string(), true,
       "Available: Yes | Lang: auto | Model: ggml-tiny.bin (support) | Binary: whisper-cli (custom)"},
      {tiny.size - 1, std::nullopt, stand_in_.string(), false,
       "Available: No | Lang: auto | Model: Missing | Binary: whisper-cli (custom)"},
      {tiny.size + 1, model_.string(), stand_in_.string(), true,
       "Available: Yes | Lang: auto | Model: model.bin (custom) | Binary: whisper-cli (custom)"},
      {tiny.size, std::nullopt, support_binary, false,
       "Available: No | Lang: auto | Model: ggml-tiny.bin (support) | Binary: Missing"},
      {std::nullopt, std::nullopt, std::nullopt, false,
       "Available: No | Lang: auto | Model: Missing | Binary: Missing"},
  };
  for (const Case& c : cases) {
    fs::remove(installed);
    if (c.installed_size) {
      write_text(installed, "");
      fs::resize_file(installed, *c.installed_size);  // sparse: the size is what counts
    }
    config.model_path = c.model_path;
    config.binary_path = c.binary_path;
    engine.update_config(config);
    EXPECT_EQ(engine.is_available(), c.available) << c.summary;
    EXPECT_EQ(engine.diagnostics_summary(), c.summary);
  }
}

}  // namespace
}  // namespace orvix::core::speech
