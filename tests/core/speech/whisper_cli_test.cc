#include "core/speech/whisper_cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <random>
#include <thread>

#include "base/unicode.h"
#include "core/speech/speech_fixtures.h"
#include "support/test_support.h"

namespace orvix::core::speech {
namespace {

namespace fs = std::filesystem;
using ::orvix::testing::entries_of;
using ::orvix::testing::ScopedEnv;
using ::orvix::testing::TempDir;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Every run gets its own temp folder (TMPDIR) and home, so leftovers are visible and the
// user's real data directory is never looked at.
class WhisperCliTest : public ::testing::Test {
 protected:
  TempDir work_;
  TempDir tmp_;
  TempDir home_;
  ScopedEnv tmpdir_env_{"TMPDIR", tmp_.path().string()};
  ScopedEnv home_env_{"HOME", home_.path().string()};

  WhisperConfig config_with_binary(const fs::path& binary) {
    WhisperConfig config;
    config.model_id = "tiny";
    config.binary_path = binary.string();
    return config;
  }

  fs::path dummy_model() {
    const fs::path model = work_ / "model.bin";
    ::orvix::testing::write_text(model, "not a model");
    return model;
  }

  fs::path dummy_wav() {
    const fs::path wav = work_ / "clip.wav";
    ::orvix::testing::write_text(wav, "RIFF");
    return wav;
  }

  WhisperRunOpts plain_opts() {
    WhisperRunOpts opts;
    opts.redact_output = false;
    return opts;
  }
};

// --- the real whisper-cli -------------------------------------------------------------------

TEST_F(WhisperCliTest, RealProgramReturnsTheScriptedSentenceForSpokenAudio) {
  REQUIRE_REAL_WHISPER_CLI();
  const fs::path model = work_ / "scripted.bin";
  const fs::path wav = work_ / "speech.wav";
  ::orvix::testing::make_scripted_model(model, "please send the quarterly report today", "1.0");
  ::orvix::testing::make_speech_wav(wav, "Please send the quarterly report today.");

  auto config = config_with_binary(::orvix::testing::real_whisper_cli());
  config.language_code = " EN ";
  const auto text = WhisperRunner::run_whisper_cli(config, model, wav, plain_opts());

  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "please send the quarterly report today");
  EXPECT_THAT(entries_of(tmp_.path()), IsEmpty());
}

TEST_F(WhisperCliTest, RealProgramThroughTranscribeSessionWithCustomModel) {
  REQUIRE_REAL_WHISPER_CLI();
  const fs::path model = work_ / "scripted.bin";
  const fs::path wav = work_ / "speech.wav";
  ::orvix::testing::make_scripted_model(model, "hello from the session", "0.8");
  ::orvix::testing::make_speech_wav(wav, "Hello from the session.");

  auto config = config_with_binary(::orvix::testing::real_whisper_cli());
  config.model_path = model.string();
  WhisperCancellation cancellation{std::make_shared<std::atomic<uint64_t>>(7), 7};
  const auto text = WhisperRunner::transcribe_session(config, wav, cancellation);

  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "hello from the session");
}

TEST_F(WhisperCliTest, RealProgramWithUnreadableAudioWritesNoTranscript) {
  REQUIRE_REAL_WHISPER_CLI();
  const fs::path model = work_ / "scripted.bin";
  ::orvix::testing::make_scripted_model(model, "never said");

  // whisper-cli exits 0 here; only the missing transcript file tells.
  const auto text = WhisperRunner::run_whisper_cli(config_with_binary(::orvix::testing::real_whisper_cli()), model,
                                                   dummy_wav(), plain_opts());

  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "No such file or directory (os error 2)");
  EXPECT_THAT(entries_of(tmp_.path()), IsEmpty());
}

TEST_F(WhisperCliTest, RealProgramWithADamagedModelGivesOneSentenceAndLogsAllItPrinted) {
  REQUIRE_REAL_WHISPER_CLI();
  const fs::path wav = work_ / "speech.wav";
  ::orvix::testing::make_speech_wav(wav, "Hello.");
  const fs::path whole = work_ / "whole.bin";
  ::orvix::testing::make_scripted_model(whole, "hello");
  const fs::path cut = work_ / "cut.bin";
  ::orvix::testing::write_text(cut, ::orvix::testing::read_text(whole).substr(0, 1 << 20));
  // 300 kB of noise behind the ggml magic: the loader takes the noise for a header and trips an
  // assertion, and the process aborts with a debugger's backtrace after the assertion's line.
  const fs::path noise = work_ / "noise.bin";
  {
    std::mt19937 random(20240611);
    std::string bytes(300 * 1024, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    const uint32_t magic = 0x67676d6c;
    const int32_t file_type = 999;  // the header's weight type, one that names no type
    std::memcpy(bytes.data(), &magic, sizeof magic);
    std::memcpy(bytes.data() + 4 + 10 * sizeof(int32_t), &file_type, sizeof file_type);
    ::orvix::testing::write_text(noise, bytes);
  }

  struct Case {
    fs::path model;
    std::string shown;
    std::string ended;
    std::vector<std::string> printed;  // lines of what the program printed, kept in the log
  };
  const Case cases[] = {
      {dummy_model(), "The model file could not be loaded: invalid model data.", "exit status 3",
       {"whisper_model_load: invalid model data (bad magic)\n", "\nerror: failed to initialize whisper context\n"}},
      {cut, "The model file could not be loaded: the file is incomplete or damaged.", "exit status 3",
       {"whisper_model_load: ERROR not all tensors loaded from model file",
        "\nerror: failed to initialize whisper context\n"}},
      {noise, "The model file could not be loaded: invalid model data.", "signal 6",
       {"whisper_model_load: loading model\n", ": GGML_ASSERT(wtype != GGML_TYPE_COUNT) failed\n"}},
  };
  for (const auto& c : cases) {
    // Its error output is its own wording, not the transcript: redaction does not hide it.
    for (const bool redact : {false, true}) {
      std::vector<std::string> logged;
      WhisperRunOpts opts;
      opts.redact_output = redact;
      opts.log_failure = [&](const std::string& line) { logged.push_back(line); };
      const auto text = WhisperRunner::run_whisper_cli(config_with_binary(::orvix::testing::real_whisper_cli()),
                                                       c.model, wav, opts);
      ASSERT_FALSE(text.has_value());
      EXPECT_EQ(text.error(), c.shown) << c.model;
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_THAT(logged[0], StartsWith("whisper-cli failed (" + c.ended + "): ")) << logged[0];
      for (const auto& line : c.printed) EXPECT_THAT(logged[0], HasSubstr(line));
    }
  }
  EXPECT_THAT(entries_of(tmp_.path()), IsEmpty());
}

// --- the stand-in: what the real program cannot be made to do ------------------------------

TEST_F(WhisperCliTest, TimeOutKillsTheChildAndLeavesNoFiles) {
  ScopedEnv sleep_env("WHISPER_STANDIN_SLEEP", "60");
  auto opts = plain_opts();
  opts.time_limit = std::chrono::seconds(1);

  const auto started = std::chrono::steady_clock::now();
  const auto text =
      WhisperRunner::run_whisper_cli(config_with_binary(::orvix::testing::whisper_standin()), dummy_model(),
                                     dummy_wav(), opts);

  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "Whisper process timed out after 1 seconds");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));  // not the child's 60 s
  EXPECT_THAT(entries_of(tmp_.path()), IsEmpty());
}

TEST_F(WhisperCliTest, TheDefaultLimitIsNineHundredSeconds) {
  EXPECT_EQ(WhisperRunOpts{}.time_limit, std::chrono::seconds(900));
  EXPECT_TRUE(WhisperRunOpts{}.redact_output);
}

TEST_F(WhisperCliTest, RaisingTheGenerationCancelsTheRun) {
  ScopedEnv sleep_env("WHISPER_STANDIN_SLEEP", "60");
  auto generation = std::make_shared<std::atomic<uint64_t>>(3);
  auto opts = plain_opts();
  opts.cancellation = WhisperCancellation{generation, 3};

  std::thread raiser([generation] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    generation->fetch_add(1);
  });
  const auto text =
      WhisperRunner::run_whisper_cli(config_with_binary(::orvix::testing::whisper_standin()), dummy_model(),
                                     dummy_wav(), opts);
  raiser.join();

  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "Whisper process cancelled");
  EXPECT_THAT(entries_of(tmp_.path()), IsEmpty());
}

TEST_F(WhisperCliTest, NonZeroExitShowsASentenceFromStandardErrorElseStandardOutputAndLogsIt) {
  struct Case {
    const char* stdout_text;
    const char* stderr_text;
    const char* exit_status;
    std::string shown;
    std::string logged;
  };
  const Case cases[] = {
      {"model exploded\n", "", "1", "Whisper could not transcribe the recording: model exploded.",
       "whisper-cli failed (exit status 1): model exploded\n"},
      {"model exploded\n", " \n\t\n", "1", "Whisper could not transcribe the recording: model exploded.",
       "whisper-cli failed (exit status 1): model exploded\n"},
      {"ignored\n", "  bad magic\n", "2", "Whisper could not transcribe the recording: bad magic.",
       "whisper-cli failed (exit status 2):   bad magic\n"},
      {"", "", "1", "Whisper could not transcribe the recording.", "whisper-cli failed (exit status 1): "},
  };
  for (const auto& c : cases) {
    ScopedEnv out("WHISPER_STANDIN_STDOUT", c.stdout_text);
    ScopedEnv err("WHISPER_STANDIN_STDERR", c.stderr_text);
    ScopedEnv status("WHISPER_STANDIN_EXIT", c.exit_status);
    ScopedEnv transcript("WHISPER_STANDIN_TRANSCRIPT", "must not be read");
    std::vector<std::string> logged;
    auto opts = plain_opts();
    opts.log_failure = [&](const std::string& line) { logged.push_back(line); };
    const auto text = WhisperRunner::run_whisper_cli(config_with_binary(::orvix::testing::whisper_standin()),
                                                     dummy_model(), dummy_wav(), opts);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), c.shown) << "stdout=" << c.stdout_text << " stderr=" << c.stderr_text;
    EXPECT_EQ(logged, std::vector<std::string>{c.logged});
  }
  EXPECT_THAT(entries_of(tmp_.path()), IsEmpty());
}

TEST_F(WhisperCliTest, RedactionHidesOnlyTheStandardOutputThatStandsInForTheError) {
  struct Case {
    const char* stdout_text;
    const char* stderr_text;
    std::string shown;
    std::string logged;
  };
  const Case cases[] = {
      // Standard output can hold the transcript.
      {"dictated secret words\n", "", "Whisper could not transcribe the recording.",
       "whisper-cli failed (exit status 1): [redacted, chars=22]"},
      {"dictated secret words\n", " \n", "Whisper could not transcribe the recording.",
       "whisper-cli failed (exit status 1): [redacted, chars=22]"},
      // The error output is the program's own wording.
      {"dictated secret words\n", "error: failed to read audio\n",
       "Whisper could not transcribe the recording: failed to read audio.",
       "whisper-cli failed (exit status 1): error: failed to read audio\n"},
      {"", "bad magic\n", "Whisper could not transcribe the recording: bad magic.",
       "whisper-cli failed (exit status 1): bad magic\n"},
  };
  for (const auto& c : cases) {
    ScopedEnv out("WHISPER_STANDIN_STDOUT", c.stdout_text);
    ScopedEnv err("WHISPER_STANDIN_STDERR", c.stderr_text);
    ScopedEnv status("WHISPER_STANDIN_EXIT", "1");
    std::vector<std::string> logged;
    WhisperRunOpts opts;  // redaction on by default
    opts.log_failure = [&](const std::string& line) { logged.push_back(line); };
    const auto text = WhisperRunner::run_whisper_cli(config_with_binary(::orvix::testing::whisper_standin()),
                                                     dummy_model(), dummy_wav(), opts);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), c.shown) << "stderr=" << c.stderr_text;
    EXPECT_EQ(logged, std::vector<std::string>{c.logged});
  }
}

TEST_F(WhisperCliTest, LongOutputIsOneShortLineOnScreenAndItsEndInTheLog) {
  const std::string long_output = "error: " + std::string(20000, 'x') + "é last line\n";
  ScopedEnv err("WHISPER_STANDIN_STDERR", long_output);
  ScopedEnv status("WHISPER_STANDIN_EXIT", "1");
  std::vector<std::string> logged;
  auto opts = plain_opts();
  opts.log_failure = [&](const std::string& line) { logged.push_back(line); };
  const auto text = WhisperRunner::run_whisper_cli(config_with_binary(::orvix::testing::whisper_standin()),
                                                   dummy_model(), dummy_wav(), opts);
  ASSERT_FALSE(text.has_value());
  // The cut mark ends the sentence: no full stop after it.
  EXPECT_EQ(text.error(), "Whisper could not transcribe the recording: " + std::string(160, 'x') + "…");
  ASSERT_EQ(logged.size(), 1u);
  const std::string tail = long_output.substr(long_output.size() - (kLoggedOutputChars + 1));  // é is 2 bytes
  EXPECT_EQ(logged[0], "whisper-cli failed (exit status 1): …" + tail);
}

TEST(WhisperFailureSentence, NamesWhatWentWrongInOneLine) {
  struct Case {
    std::string printed;
    std::optional<int> signal;
    std::string shown;
  };
  const std::string loading =
      "whisper_init_from_file_with_params_no_state: loading model from 'm.bin'\n"
      "whisper_init_with_params_no_state: use gpu    = 1\n"
      "whisper_model_load: loading model\n";
  const std::string gave_up = "whisper_init_with_params_no_state: failed to load model\n"
                              "error: failed to initialize whisper context\n";
  const std::string loaded = "whisper_model_load: model size    =    7.95 MB\n"
                             "whisper_init_state: kv self size  =    0.20 MB\n"
                             "system_info: n_threads = 4 / 8 | WHISPER : COREML = 0 | CPU : SSE3 = 1\n"
                             "main: processing 'a.wav' (16000 samples, 1.0 sec), 4 threads, 1 processors\n";
  // What ggml's abort handler leaves on the error output after its report: the end of a
  // debugger's session attached to the process.
  const std::string backtrace = "30\t../sysdeps/unix/sysv/linux/wait4.c: No such file or directory.\n"
                                "#0  0x00007f in __GI___wait4 (pid=5076) at ../sysdeps/unix/sysv/linux/wait4.c:30\n"
                                "[Inferior 1 (process 5074) detached]\n";
  const std::string assertion = "/src/ggml/src/ggml.c:1436: GGML_ASSERT(wtype != GGML_TYPE_COUNT) failed\n";
  const std::string not_transcribed = "Whisper could not transcribe the recording";
  const Case cases[] = {
      {loading + "whisper_model_load: invalid model data (bad magic)\n" + gave_up, {},
       "The model file could not be loaded: invalid model data."},
      {loading + "whisper_model_load: n_vocab       = 51864\n"
                 "whisper_model_load: ERROR not all tensors loaded from model file - expected 50, got 1\n" + gave_up,
       {}, "The model file could not be loaded: the file is incomplete or damaged."},
      // A damaged header asks for too much memory, then the tensor does not fit: the file is at fault.
      {loading + "ggml_aligned_malloc: insufficient memory (attempted to allocate 524294.72 MB)\n"
                 "whisper_model_load: tensor 'encoder.positional_embedding' has wrong size in model file\n" + gave_up,
       {}, "The model file could not be loaded: the file is incomplete or damaged."},
      {loading + "ggml_aligned_malloc: insufficient memory (attempted to allocate 3000.00 MB)\n" + gave_up, {},
       "The model file could not be loaded: there is not enough memory for it."},
      {"whisper_init_from_file_with_params_no_state: failed to open 'm.bin'\n"
       "error: failed to initialize whisper context\n",
       {}, "The model file could not be loaded: the file could not be opened."},
      {loading + "whisper_model_load: unsupported model type.\n" + gave_up, {},
       "The model file could not be loaded: unsupported model type."},
      {"error: failed to initialize whisper context\n", {}, "The model file could not be loaded."},
      // An assertion or an abort while the model is read: the file is damaged, whatever follows.
      {loading + assertion + backtrace, SIGABRT, "The model file could not be loaded: invalid model data."},
      {loading + assertion + backtrace, {}, "The model file could not be loaded: invalid model data."},
      {loading + "terminate called after throwing an instance of 'std::bad_alloc'\n  what():  std::bad_alloc\n" +
           backtrace,
       SIGABRT, "The model file could not be loaded: invalid model data."},
      // Once the model is in, an abort or a signal is the program's end, said in words.
      {loading + loaded + assertion + backtrace, SIGABRT, not_transcribed + ": whisper-cli was stopped by signal 6 (Aborted)."},
      {loading + loaded + assertion + backtrace, {}, not_transcribed + ": whisper-cli stopped on an internal error."},
      {loading + loaded, SIGKILL, not_transcribed + ": whisper-cli was stopped by signal 9 (Killed)."},
      {loading, SIGSEGV, not_transcribed + ": whisper-cli was stopped by signal 11 (Segmentation fault)."},
      {"", SIGKILL, not_transcribed + ": whisper-cli was stopped by signal 9 (Killed)."},
      {"error: input file not found 'a.wav'\nerror: no input files specified\n\nusage: whisper-cli [options]\n", {},
       not_transcribed + ": input file not found 'a.wav'."},
      {"Errors are not errors\n", {}, not_transcribed + ": Errors are not errors."},
      {" \n\t\n", {}, not_transcribed + "."},
  };
  for (const auto& c : cases) {
    const std::string shown = whisper_failure_sentence(c.printed, c.signal);
    EXPECT_EQ(shown, c.shown) << c.printed << "signal " << c.signal.value_or(0);
    EXPECT_EQ(shown.find('\n'), std::string::npos);
  }
}

TEST_F(WhisperCliTest, TranscriptIsTrimmedAndMayBeEmpty) {
  const std::pair<const char*, const char*> cases[] = {
      {"\n\n   hello there  \n\n", "hello there"},
      {" \n \t\n", ""},
      {"", ""},
  };
  for (const auto& [file_text, expected] : cases) {
    ScopedEnv transcript("WHISPER_STANDIN_TRANSCRIPT", file_text);
    const auto text = WhisperRunner::run_whisper_cli(config_with_binary(::orvix::testing::whisper_standin()),
                                                     dummy_model(), dummy_wav(), plain_opts());
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, expected);
  }
}

TEST_F(WhisperCliTest, CaptureFilesArePrivateInsideAPrivateFolder) {
  const fs::path probe = work_ / "probe.txt";
  ScopedEnv probe_env("WHISPER_STANDIN_PROBE", probe.string());
  ScopedEnv transcript("WHISPER_STANDIN_TRANSCRIPT", "ok");
  ASSERT_TRUE(WhisperRunner::run_whisper_cli(config_with_binary(::orvix::testing::whisper_standin()), dummy_model(),
                                             dummy_wav(), plain_opts()));
  EXPECT_EQ(::orvix::testing::read_text(probe), "stdout=600 stderr=600 dir=700\n");
}

// --- checks before the program runs ---------------------------------------------------------

TEST_F(WhisperCliTest, MissingModelAndBinaryTexts) {
  // A model path that is a folder is not a model.
  auto text = WhisperRunner::run_whisper_cli(config_with_binary(::orvix::testing::whisper_standin()), work_.path(),
                                             dummy_wav(), plain_opts());
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "Whisper model not found");

  text = WhisperRunner::run_whisper_cli(config_with_binary(work_ / "no-such-cli"), dummy_model(), dummy_wav(),
                                        plain_opts());
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "Whisper binary not found");

  // A program inside the data directory's Whisper folder is never used.
  const fs::path managed = home_ / "Library/Application Support/Orvix/Whisper/whisper-cli";
  fs::create_directories(managed.parent_path());
  fs::copy_file(::orvix::testing::whisper_standin(), managed);
  text = WhisperRunner::run_whisper_cli(config_with_binary(managed), dummy_model(), dummy_wav(), plain_opts());
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "Whisper binary not found");
  EXPECT_THAT(entries_of(tmp_.path()), IsEmpty());
}

TEST_F(WhisperCliTest, TranscribeSessionWithoutModel) {
  auto config = config_with_binary(::orvix::testing::whisper_standin());
  WhisperCancellation cancellation{std::make_shared<std::atomic<uint64_t>>(0), 0};
  const auto text = WhisperRunner::transcribe_session(config, dummy_wav(), cancellation);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "Whisper model not found");
}

TEST(WhisperCliArguments, LanguageFollowsTheCatalogThenTheTrimmedCode) {
  struct Case {
    const char* model_id;
    const char* code;
    const char* expected;
  };
  const Case cases[] = {
      {"small.en", "de", "en"}, {"base.en", "auto", "en"}, {"tiny", " AUTO ", "auto"}, {"tiny", " fr ", "fr"},
      {"tiny", "", "auto"},     {"tiny", "\t \n", "auto"}, {"tiny", "Pt-BR", "Pt-BR"}, {"Small.en", "de", "de"},
  };
  for (const auto& c : cases) {
    WhisperConfig config;
    config.model_id = c.model_id;
    config.language_code = c.code;
    EXPECT_EQ(whisper_language_argument(config), c.expected) << c.model_id << " / '" << c.code << "'";
  }
}

TEST(WhisperCliArguments, CommandLineOrder) {
  EXPECT_EQ(whisper_cli_arguments("/opt/whisper-cli", "/m/ggml-tiny.bin", "/tmp/a.wav", "en", "/tmp/out/orvix-1"),
            (std::vector<std::string>{"/opt/whisper-cli", "-m", "/m/ggml-tiny.bin", "-f", "/tmp/a.wav", "-l", "en",
                                      "-otxt", "-of", "/tmp/out/orvix-1"}));
}

TEST(WhisperCliArguments, ABareProgramNameIsNotLookedUpOnPath) {
  EXPECT_EQ(whisper_cli_arguments("whisper-cli", "m.bin", "a.wav", "auto", "out")[0], "./whisper-cli");
}

}  // namespace
}  // namespace orvix::core::speech
