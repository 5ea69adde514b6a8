#include "core/speech/parakeet_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "base/json_text.h"
#include "core/diagnostics.h"
#include "core/speech/engine_fixture.h"
#include "core/speech/parakeet_fixture.h"
#include "core/speech/speech_fixtures.h"
#include "support/test_support.h"

namespace orvix::core::speech {
namespace {

namespace fs = std::filesystem;
using ::orvix::testing::read_text;
using ::orvix::testing::ScopedEnv;
using ::orvix::testing::TempDir;
using ::orvix::testing::write_text;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

using ::orvix::testing::kSenseVoice;
constexpr const char* kV3 = ::orvix::testing::kParakeetV3;

void fill(const fs::path& dir, const std::vector<std::string>& names) {
  for (const auto& name : names) write_text(dir / name, "model bytes");
}

// Every test runs the stand-in recogniser from the fixtures; the data directory lies in a
// private home.
class ParakeetRunnerTest : public ::testing::Test {
 protected:
  TempDir work_;
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ::orvix::testing::ParakeetStandIn stand_in_{work_.path()};
  const fs::path& transducer_ = stand_in_.transducer;
  const fs::path& sense_voice_ = stand_in_.sense_voice;
  fs::path wav_ = work_ / "clip.wav";

  void SetUp() override { ::orvix::testing::write_tone_wav(wav_, 0.1, 0.5); }

  ParakeetConfig config(const std::string& model_id = kV3) const { return stand_in_.config(model_id); }
  std::vector<base::Json> runs() const { return stand_in_.runs(); }
};

std::string result_text(const std::expected<std::string, std::string>& result) {
  return result ? "ok: " + *result : "error: " + result.error();
}

// --- command lines ------------------------------------------------------------------------

TEST_F(ParakeetRunnerTest, TransducerCommandLineAndItsTranscript) {
  EXPECT_EQ(result_text(ParakeetRunner::transcribe(config(), wav_)), "ok: hello from the recogniser");
  const auto recorded = runs();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0]["args"].get<std::vector<std::string>>(),
            (std::vector<std::string>{"--encoder=" + (transducer_ / "encoder.int8.onnx").string(),
                                      "--decoder=" + (transducer_ / "decoder.int8.onnx").string(),
                                      "--joiner=" + (transducer_ / "joiner.int8.onnx").string(),
                                      "--tokens=" + (transducer_ / "tokens.txt").string(),
                                      "--model-type=nemo_transducer", "--num-threads=2", wav_.string()}));
  EXPECT_EQ(recorded[0]["wavs"][0], (base::Json{{"bits", 16}, {"channels", 1}, {"data_bytes", 3200}, {"rate", 16000}}));
}

TEST_F(ParakeetRunnerTest, SenseVoiceCommandLineCarriesTheMappedLanguage) {
  struct Case {
    std::string code;
    std::string passed;
  };
  const Case cases[] = {{" ZH-TW ", "zh"}, {"de", "auto"}, {"jp", "ja"}, {"", "auto"}};
  for (const Case& c : cases) {
    ParakeetConfig config = this->config(kSenseVoice);
    config.language_code = c.code;
    EXPECT_EQ(result_text(ParakeetRunner::transcribe(config, wav_)), "ok: hello from the recogniser") << c.code;
  }
  const auto recorded = runs();
  ASSERT_EQ(recorded.size(), std::size(cases));
  for (size_t i = 0; i < recorded.size(); ++i) {
    EXPECT_EQ(recorded[i]["args"].get<std::vector<std::string>>(),
              (std::vector<std::string>{"--tokens=" + (sense_voice_ / "tokens.txt").string(),
                                        "--sense-voice-model=" + (sense_voice_ / "model.int8.onnx").string(),
                                        "--sense-voice-language=" + cases[i].passed, "--sense-voice-use-itn=1",
                                        "--num-threads=2", wav_.string()}))
        << cases[i].code;
  }
}

TEST(ParakeetLanguageMap, EveryCodeAndItsLanguage) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "auto"},       {"  ", "auto"},     {"AUTO", "auto"}, {"zh", "zh"},     {"zh-CN", "zh"},
      {" ZH-TW ", "zh"},  {"en", "en"},       {"en-us", "en"},  {"En-GB", "en"},  {"ko", "ko"},
      {"ko-KR", "ko"},    {"ja", "ja"},       {"jp", "ja"},     {"ja-jp", "ja"},  {"yue", "yue"},
      {"YUE-HK", "yue"},  {"de", "auto"},     {"zh-hk", "auto"}, {"english", "auto"},
  };
  for (const auto& [code, language] : cases) EXPECT_EQ(sense_voice_language(code), language) << '"' << code << '"';
}

TEST(ParakeetModelKinds, OnlyTheCatalogSenseVoiceEntryIsSenseVoice) {
  EXPECT_EQ(parakeet_model_kind(kSenseVoice), ParakeetModelKind::kSenseVoice);
  EXPECT_EQ(parakeet_model_kind(kV3), ParakeetModelKind::kTransducer);
  EXPECT_EQ(parakeet_model_kind("parakeet-tdt-0.6b-v2-int8"), ParakeetModelKind::kTransducer);
  EXPECT_EQ(parakeet_model_kind("sense-voice-other"), ParakeetModelKind::kTransducer);
  EXPECT_EQ(parakeet_model_kind(" sense-voice-zh-en-ja-ko-yue-int8-2025-09-09"), ParakeetModelKind::kTransducer);
}

// --- what the recogniser printed ----------------------------------------------------------

TEST_F(ParakeetRunnerTest, RecogniserOutputsAndTheirTranscriptsOrErrors) {
  struct Case {
    const char* name;
    std::optional<std::string> out;
    std::optional<std::string> err;
    int exit = 0;
    std::string expected;
  };
  const std::string every_filter =
      "the spoken sentence\n"
      "/usr/lib/sherpa-onnx/csrc/offline-stream.cc:42 reading\n"
      "{not json at all\n"
      "[1, 2, 3]\n"
      "OfflineRecognizerConfig(feat_config=FeatureExtractorConfig(sampling_rate=16000))\n"
      "sherpa-onnx/csrc/parse-options.cc:Read:375 sherpa-onnx-offline --tokens=x\n"
      "Creating recognizer ...\n"
      "recognizer created in 0.5 s\n"
      "num threads: 2\n"
      "decoding method: greedy_search\n"
      "Elapsed seconds: 0.1 s\n"
      "Real time factor (RTF): 0.1 / 1.0 = 0.1\n"
      "----\n"
      "Done!\n"
      "  Started \r\n"
      "clip.wav\n"
      "song.mp3\n"
      "memo.m4a\n"
      " \t \n"
      "\n";
  const Case cases[] = {
      {"json text, last line first", "other plain words\n{\"text\": \" word \"}\n", std::nullopt, 0, "ok: word"},
      {"json transcript", "{\"transcript\": \"via transcript\"}", std::nullopt, 0, "ok: via transcript"},
      {"json result.text under a text number", "{\"text\": 5, \"result\": {\"text\": \"nested words\"}}\n",
       std::nullopt, 0, "ok: nested words"},
      {"json result that is not an object", "{\"result\": \"flat\"}\n", std::nullopt, 0,
       "error: Parakeet produced no transcript"},
      {"blank chosen string passes the line over",
       "{\"text\": \"earlier line\"}\n{\"text\": \"  \", \"transcript\": \"never taken\"}\n", std::nullopt, 0,
       "ok: earlier line"},
      {"blank chosen string and nothing earlier", "{\"text\": \"\", \"transcript\": \"never taken\"}\n",
       std::nullopt, 0, "error: Parakeet produced no transcript"},
      {"json with trailing characters is not json", "the sentence before\n{\"text\": \"a\"} trailing\n",
       std::nullopt, 0, "ok: the sentence before"},
      {"json on stderr beats plain on stdout", "plain words\n", "{\"text\": \"json words\"}\n", 0, "ok: json words"},
      {"plain lines with every filter", every_filter, std::nullopt, 0, "ok: the spoken sentence"},
      {"plain stdout beats plain stderr", "from stdout\n", "from stderr\n", 0, "ok: from stdout"},
      {"five dashes are words", "-----\n----\n", std::nullopt, 0, "ok: -----"},
      {"a filter prefix needs its blank", "recognizer created in\n", std::nullopt, 0, "ok: recognizer created in"},
      {"carriage returns are dropped", "crlf words\r\n", std::nullopt, 0, "ok: crlf words"},
      {"invalid bytes are replaced", "caf\xe9 words\n", std::nullopt, 0, "ok: caf\xef\xbf\xbd words"},
      {"only stderr", std::nullopt, "Started\nspoken on stderr\nDone!\n", 0, "ok: spoken on stderr"},
      {"only stderr, real layout", std::nullopt, std::string("/x/parse-options.cc:Read:375 a\n\nStarted\nDone!\n\n") +
                                                     "/tmp/a.wav\n{\"text\": \" from json \", \"tokens\": []}\n----\n",
       0, "ok: from json"},
      {"nothing", std::nullopt, std::nullopt, 0, "error: Parakeet produced no transcript"},
      {"nothing usable", every_filter.substr(every_filter.find('\n') + 1), "Done!\n", 0,
       "error: Parakeet produced no transcript"},
      {"failure shows the error output trimmed", "ignored output\n", "  model file is damaged \n", 1,
       "error: Parakeet process failed: model file is damaged"},
      {"failure falls back to standard output", " what it printed \n", " \n", 3,
       "error: Parakeet process failed: [redacted, chars=15]"},
      {"failure without output", std::nullopt, std::nullopt, 1, "error: Parakeet process failed"},
      {"failure after a transcript", "{\"text\": \"words\"}\n", "Segmentation fault\n", 139,
       "error: Parakeet process failed: Segmentation fault"},
  };
  for (const Case& c : cases) {
    // Both variables set (empty when not given) replace the stand-in's own output.
    ScopedEnv out_env("SHERPA_STANDIN_STDOUT", c.out.value_or(""));
    ScopedEnv err_env("SHERPA_STANDIN_STDERR", c.err.value_or(""));
    ScopedEnv exit_env("SHERPA_STANDIN_EXIT", std::to_string(c.exit));
    EXPECT_EQ(result_text(ParakeetRunner::transcribe(config(), wav_)), c.expected) << c.name;
  }
}

TEST_F(ParakeetRunnerTest, UnredactedFailureQuotesStandardOutput) {
  ScopedEnv out_env("SHERPA_STANDIN_STDOUT", " what it printed \n");
  ScopedEnv err_env("SHERPA_STANDIN_STDERR", "");
  ScopedEnv exit_env("SHERPA_STANDIN_EXIT", "2");
  ParakeetRunOpts opts;
  opts.redact_output = false;
  EXPECT_EQ(result_text(ParakeetRunner::transcribe(config(), wav_, opts)),
            "error: Parakeet process failed: what it printed");
}

TEST_F(ParakeetRunnerTest, BothOutputFormsOfTheStandIn) {
  for (const char* format : {"json", "plain"}) {
    for (const char* stream : {"stderr", "stdout"}) {
      ScopedEnv format_env("SHERPA_STANDIN_FORMAT", format);
      ScopedEnv stream_env("SHERPA_STANDIN_STREAM", stream);
      ScopedEnv text_env("SHERPA_STANDIN_TEXT", std::string("words in ") + format + " on " + stream);
      for (const char* model : {kV3, kSenseVoice}) {
        EXPECT_EQ(result_text(ParakeetRunner::transcribe(config(model), wav_)),
                  std::string("ok: words in ") + format + " on " + stream)
            << model;
      }
    }
  }
}

TEST(ParakeetTranscriptParsers, DirectCases) {
  EXPECT_EQ(parse_json_transcript("{\"text\":\"a\"}\n{\"text\":\"b\"}\n"), "b");
  EXPECT_EQ(parse_json_transcript("{\"text\":\"a\"}\n{\"text\":7}\n"), "a");
  EXPECT_EQ(parse_json_transcript("  {\"transcript\":\" t \"}  "), "t");
  EXPECT_EQ(parse_json_transcript("[\"text\"]"), std::nullopt);
  EXPECT_EQ(parse_json_transcript("{\"text\":\"a\",}"), std::nullopt);
  EXPECT_EQ(parse_json_transcript(""), std::nullopt);
  EXPECT_EQ(parse_plain_transcript("one\ntwo\n\n"), "two");
  EXPECT_EQ(parse_plain_transcript("Started"), std::nullopt);
  EXPECT_EQ(parse_plain_transcript("xStarted"), "xStarted");
  EXPECT_EQ(parse_plain_transcript("a.WAV"), "a.WAV");
  EXPECT_EQ(parse_plain_transcript("{\"text\":\"json is not plain\"}"), std::nullopt);
}

// --- files --------------------------------------------------------------------------------

TEST_F(ParakeetRunnerTest, MissingProgramOrModel) {
  ParakeetConfig config = this->config();
  config.binary_path = (work_ / "absent").string();
  EXPECT_EQ(result_text(ParakeetRunner::transcribe(config, wav_)), "error: Parakeet binary not found");

  config = this->config();
  config.model_path = (work_ / "absent").string();
  EXPECT_EQ(result_text(ParakeetRunner::transcribe(config, wav_)), "error: Parakeet model not found");
  fs::remove(transducer_ / "joiner.int8.onnx");
  EXPECT_EQ(result_text(ParakeetRunner::transcribe(this->config(), wav_)), "error: Parakeet model not found");
  EXPECT_TRUE(runs().empty());
}

TEST_F(ParakeetRunnerTest, IncompleteModelNamesTheFirstMissingFile) {
  const fs::path sense_files_only = work_ / "sense-files-only";
  fill(sense_files_only, {"model.int8.onnx", "tokens.txt"});
  const fs::path no_joiner = work_ / "no-joiner";
  fill(no_joiner, {"encoder.int8.onnx", "decoder.int8.onnx", "tokens.txt"});
  const fs::path folder_for_tokens = work_ / "folder-for-tokens";
  fill(folder_for_tokens, {"model.int8.onnx"});
  fs::create_directories(folder_for_tokens / "tokens.txt");
  struct Case {
    std::string model_id;
    fs::path dir;
    std::string expected;
  };
  const Case cases[] = {
      {"my-own-model", sense_files_only, "error: Parakeet model is incomplete (missing encoder.int8.onnx)."},
      {kV3, no_joiner, "error: Parakeet model is incomplete (missing joiner.int8.onnx)."},
      {kSenseVoice, folder_for_tokens, "error: Parakeet model is incomplete (missing tokens.txt)."},
      {kSenseVoice, transducer_, "error: Parakeet model is incomplete (missing model.int8.onnx)."},
  };
  for (const Case& c : cases) {
    ParakeetConfig config = this->config();
    config.model_id = c.model_id;
    EXPECT_EQ(result_text(ParakeetRunner::run_resolved(config, ::orvix::testing::sherpa_standin(), c.dir, wav_, {})),
              c.expected)
        << c.dir;
  }
  EXPECT_TRUE(runs().empty());
}

TEST_F(ParakeetRunnerTest, AProgramThatCannotStartGivesTheSystemText) {
  const fs::path not_executable = work_ / "sherpa-onnx-offline";
  write_text(not_executable, "#!/bin/sh\n");
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  ParakeetConfig config = this->config();
  config.binary_path = not_executable.string();
  EXPECT_EQ(result_text(ParakeetRunner::transcribe(config, wav_)), "error: Permission denied (os error 13)");
}

// --- the library path ---------------------------------------------------------------------

TEST_F(ParakeetRunnerTest, LibraryPathIsSetOnlyWhenItsFolderExists) {
  const std::string lib = (diagnostics::support_dir() / "lib").string();
  struct Case {
    const char* lib_kind;  // "none", "dir" or "file"
    std::optional<std::string> inherited;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"none", std::nullopt, std::nullopt},
      {"none", "/opt/inherited", "/opt/inherited"},
      {"file", std::nullopt, std::nullopt},
      {"dir", std::nullopt, lib},
      {"dir", "   ", lib},
      {"dir", "/opt/inherited ", lib + ":/opt/inherited "},
  };
  for (const Case& c : cases) {
    fs::remove_all(diagnostics::support_dir() / "lib");
    if (std::string_view(c.lib_kind) == "dir") fs::create_directories(diagnostics::support_dir() / "lib");
    if (std::string_view(c.lib_kind) == "file") write_text(diagnostics::support_dir() / "lib", "");
    ScopedEnv inherited(kLibraryPathVariable, c.inherited);
    fs::remove(stand_in_.record);
    ASSERT_EQ(result_text(ParakeetRunner::transcribe(config(), wav_)), "ok: hello from the recogniser");
    ASSERT_EQ(runs().size(), 1u);
    const base::Json seen = runs()[0]["library_path"];
    EXPECT_EQ(seen.is_null() ? std::nullopt : std::optional<std::string>(seen.get<std::string>()), c.expected)
        << c.lib_kind << " " << c.inherited.value_or("<unset>");
  }
}

TEST(ParakeetLibraryPath, ValueForTheChild) {
  TempDir support;
  EXPECT_EQ(parakeet_library_path(support.path(), "/x"), std::nullopt);
  fs::create_directories(support / "lib");
  EXPECT_EQ(parakeet_library_path(support.path(), std::nullopt), (support / "lib").string());
  EXPECT_EQ(parakeet_library_path(support.path(), ""), (support / "lib").string());
  EXPECT_EQ(parakeet_library_path(support.path(), " /a:/b"), (support / "lib").string() + ": /a:/b");
}

// --- a hung recogniser --------------------------------------------------------------------

TEST_F(ParakeetRunnerTest, AHungRecogniserIsKilledAtTheTimeLimit) {
  ScopedEnv sleep_env("SHERPA_STANDIN_SLEEP", "60");
  ParakeetRunOpts opts;
  opts.time_limit = 3s;
  EXPECT_EQ(result_text(ParakeetRunner::transcribe(config(), wav_, opts)),
            "error: Parakeet process timed out after 3 seconds");
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_TRUE(::orvix::testing::process_gone(::orvix::testing::pid_of(runs()[0])));
}

TEST_F(ParakeetRunnerTest, TheStopFlagKillsTheRecogniser) {
  ScopedEnv sleep_env("SHERPA_STANDIN_SLEEP", "60");
  ParakeetRunOpts opts;
  opts.stop = std::make_shared<base::CancelFlag>();
  auto running = std::async(std::launch::async, [&] { return ParakeetRunner::transcribe(config(), wav_, opts); });
  ASSERT_TRUE(::orvix::testing::eventually([&] { return !runs().empty(); }));
  opts.stop->set();
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(result_text(running.get()), "error: Parakeet process cancelled");
  EXPECT_TRUE(::orvix::testing::process_gone(::orvix::testing::pid_of(runs()[0])));
}

}  // namespace
}  // namespace orvix::core::speech
