#include "core/integrations/openclaw_bridge_script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/json_text.h"
#include "base/process.h"
#include "core/speech/speech_fixtures.h"
#include "support/test_support.h"

namespace orvix::core::integrations {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(ShellEscapeTest, EscapesTheFourSpecialCharactersOnce) {
  EXPECT_EQ(shell_escape_double_quotes("a\\b\"c$d`e'f"), "a\\\\b\\\"c\\$d\\`e'f");
  EXPECT_EQ(shell_escape_double_quotes("plain /path"), "plain /path");
}

TEST(BridgeScriptPathTest, LivesInTheIntegrationsFolder) {
  EXPECT_EQ(openclaw_bridge_script_path("/data"), fs::path("/data/Integrations/OpenClaw/orvix-openclaw-stt.sh"));
}

void write_program(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  testing::write_text(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

// Folders whose names bash would read differently if the script did not quote them right.
class BridgeScriptTest : public ::testing::Test {
 protected:
  BridgeScriptTest()
      : resource_dir_(dir_.path() / "res \"q\" $HOME `echo r` \\x"),
        support_dir_(dir_.path() / "sup 'a' \"b\" $(echo s) ${USER} `id` back\\slash\\"),
        audio_(dir_.path() / "voice note.ogg") {
    fs::create_directories(resource_dir_);
    testing::write_text(audio_, "audio");
    // ffmpeg stand-in: makes the output file (its last argument).
    write_program(dir_.path() / "tools" / "ffmpeg", "for last in \"$@\"; do :; done\n: >\"$last\"\n");
    auto installed = ensure_openclaw_bridge_installed(resource_dir_, support_dir_);
    EXPECT_TRUE(installed.has_value()) << installed.error();
    script_ = installed.value_or(fs::path());
  }

  void write_settings(const std::string& json) { testing::write_text(support_dir_ / "settings.json", json); }

  base::ProcessResult run(std::vector<std::string> args, bool with_ffmpeg = true) {
    base::ProcessSpec child;
    child.argv = {script_.string()};
    child.argv.insert(child.argv.end(), args.begin(), args.end());
    child.env.emplace_back("PATH", "/usr/bin:/bin");
    child.env.emplace_back("FFMPEG_BIN", with_ffmpeg ? std::optional((dir_.path() / "tools" / "ffmpeg").string())
                                                    : std::nullopt);
    child.timeout = std::chrono::seconds(60);
    auto result = base::run_process(child);
    EXPECT_TRUE(result.has_value());
    return result.value_or(base::ProcessResult{});
  }

  TempDir dir_;
  fs::path resource_dir_;
  fs::path support_dir_;
  fs::path audio_;
  fs::path script_;
};

TEST_F(BridgeScriptTest, IsWrittenOwnerOnlyAndReplacedOnTheSecondWrite) {
  struct stat info {};
  ASSERT_EQ(::stat(script_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(script_.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  testing::write_text(script_, "old");
  ::chmod(script_.c_str(), 0644);
  ASSERT_TRUE(ensure_openclaw_bridge_installed(resource_dir_, support_dir_).has_value());
  EXPECT_EQ(testing::read_text(script_), build_openclaw_bridge_script(resource_dir_, support_dir_));
  ASSERT_EQ(::stat(script_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(BridgeScriptTest, TheDataFolderRoundTripsThroughBash) {
  const auto result = run({"--engine", "QWEN3", audio_.string()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.stderr_text, "Qwen runtime not installed at " + (support_dir_ / "Qwen/venv/bin/python").string() + "\n");
}

TEST_F(BridgeScriptTest, TheResourceFolderRoundTripsAndWhisperGetsItsArguments) {
  write_program(resource_dir_ / "Whisper" / "whisper-cli", "printf '%s|' \"$0\" \"$@\"\n");
  testing::write_text(dir_.path() / "model.bin", "m");
  // A program in the data folder's Whisper folder is never taken, even when the settings name it.
  write_program(support_dir_ / "Whisper" / "whisper-cli", "echo wrong\n");
  write_settings("{\"stt_provider\":\"whisper\",\"whisper_language_code\":\"KO-KR\",\"whisper_model_path\":" +
                 base::json_quote((dir_.path() / "model.bin").string()) + ",\"whisper_binary_path\":" +
                 base::json_quote((support_dir_ / "Whisper" / "whisper-cli").string()) + "}");
  const auto result = run({audio_.string()});
  ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
  const std::string expected_prefix = (resource_dir_ / "Whisper" / "whisper-cli").string() + "|-m|" +
                                      (dir_.path() / "model.bin").string() + "|-f|/tmp/orvix-openclaw-whisper-";
  EXPECT_EQ(result.stdout_text.substr(0, expected_prefix.size()), expected_prefix) << result.stdout_text;
  EXPECT_NE(result.stdout_text.find(".wav|-l|ko|-np|-nt|"), std::string::npos) << result.stdout_text;
  // The converted temporary is gone once the script has ended.
  const size_t start = result.stdout_text.find("|-f|") + 4;
  const std::string temp = result.stdout_text.substr(start, result.stdout_text.find('|', start) - start);
  EXPECT_FALSE(fs::exists(temp)) << temp;
}

// The app ships its whisper-cli beside its executable, the first place the app itself looks: the
// bridge looks there too, also when the resources are the inner folder of Contents/Resources.
TEST(BridgeScriptBundleTest, FindsTheAppsOwnWhisperCli) {
  TempDir dir;
  const fs::path contents = dir.path() / "Orvix.app" / "Contents";
  const fs::path support = dir.path() / "support";
  write_program(contents / "MacOS" / "whisper-cli", "printf '%s' \"$0\"\n");
  write_program(dir.path() / "ffmpeg", "for last in \"$@\"; do :; done\n: >\"$last\"\n");
  testing::write_text(dir.path() / "model.bin", "m");
  testing::write_text(dir.path() / "voice.ogg", "audio");
  fs::create_directories(support);
  testing::write_text(support / "settings.json",
                      "{\"whisper_model_path\":" + base::json_quote((dir.path() / "model.bin").string()) + "}");
  for (const fs::path& resources : {contents / "Resources", contents / "Resources" / "resources"}) {
    SCOPED_TRACE(resources.string());
    fs::create_directories(resources);
    auto script = ensure_openclaw_bridge_installed(resources, support);
    ASSERT_TRUE(script.has_value()) << script.error();
    base::ProcessSpec child;
    child.argv = {script->string(), (dir.path() / "voice.ogg").string(), "--engine", "whisper"};
    child.env.emplace_back("PATH", "/usr/bin:/bin");
    child.env.emplace_back("FFMPEG_BIN", (dir.path() / "ffmpeg").string());
    child.timeout = std::chrono::seconds(60);
    auto result = base::run_process(child);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exit_code, 0) << result->stderr_text;
    EXPECT_EQ(result->stdout_text, (contents / "MacOS" / "whisper-cli").string());
  }
}

// A stand-in interpreter shows what the Qwen steps hand the runtime.
TEST_F(BridgeScriptTest, QwenGetsTheLanguageNameModelAndCache) {
  write_program(support_dir_ / "Qwen" / "venv" / "bin" / "python",
                "printf '%s|%s|%s|%s' \"$QWEN3_LANGUAGE\" \"$QWEN3_MODEL_ID\" \"$HF_HOME\" "
                "\"$HF_HUB_DISABLE_PROGRESS_BARS\"\n");
  struct Case {
    const char* settings;
    std::string expected;
  };
  const std::string cache = (support_dir_ / "Qwen" / "huggingface").string();
  const Case cases[] = {
      {"{\"qwen_language_code\":\"KO-KR\"}", "Korean|mlx-community/Qwen3-ASR-1.7B-8bit|" + cache + "|1"},
      {"{\"qwen_language_code\":\"de\",\"qwen_model_id\":\"m/x\"}", "de|m/x|" + cache + "|1"},
      {"{\"qwen_language_code\":\"Auto\"}", "|mlx-community/Qwen3-ASR-1.7B-8bit|" + cache + "|1"},
      {"{\"qwen_language_code\":\"English\",\"stt_provider\":\"qwen\"}",
       "English|mlx-community/Qwen3-ASR-1.7B-8bit|" + cache + "|1"},
  };
  for (const Case& c : cases) {
    write_settings(c.settings);
    const auto result = run({audio_.string(), "--engine", "qwen3"});
    EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
    EXPECT_EQ(result.stdout_text, c.expected) << c.settings;
  }
}

TEST_F(BridgeScriptTest, AModelIdOutsideTheTableIsNotFound) {
  write_program(resource_dir_ / "Whisper" / "whisper", "echo run\n");
  write_settings("{\"whisper_model_id\":\"medium\",\"whisper_language_code\":\"de\"}");
  const auto result = run({"--engine", "whisper", audio_.string()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.stderr_text, "Whisper model not found\n");
}

struct ScriptCase {
  const char* name;
  std::vector<std::string> args;  // "AUDIO" stands for an existing audio file
  const char* settings;           // nullptr: no settings file
  std::optional<int> exit_code;
  const char* stdout_text;
  const char* stderr_text;
};

const char* const kUsage = "Usage: orvix-openclaw-stt.sh /absolute/path/to/audio [--engine active|qwen|whisper]\n";
const char* const kParakeet =
    "Parakeet is not yet supported by the one-click OpenClaw bridge. Use --engine whisper or --engine qwen.\n";

class BridgeScriptCaseTest : public BridgeScriptTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(BridgeScriptCaseTest, AnswersAsExpected) {
  const ScriptCase& c = GetParam();
  if (c.settings) write_settings(c.settings);
  std::vector<std::string> args;
  for (const auto& arg : c.args) args.push_back(arg == "AUDIO" ? audio_.string() : arg);
  const auto result = run(args);
  EXPECT_EQ(result.exit_code, c.exit_code);
  EXPECT_EQ(result.stdout_text, c.stdout_text);
  EXPECT_EQ(result.stderr_text, c.stderr_text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeScriptCaseTest,
    ::testing::Values(
        ScriptCase{"no_arguments", {}, nullptr, 1, "", kUsage},
        ScriptCase{"help_before_an_error", {"-h", "--bogus"}, nullptr, 0, kUsage, ""},
        ScriptCase{"help_after_the_audio", {"AUDIO", "--help"}, nullptr, 0, kUsage, ""},
        ScriptCase{"parakeet_flag", {"--engine", "parakeet", "AUDIO"}, nullptr, 1, "", kParakeet},
        ScriptCase{"parakeet_setting", {"AUDIO"}, "{\"stt_provider\":\"Parakeet\"}", 1, "", kParakeet},
        ScriptCase{"no_settings", {"AUDIO"}, nullptr, 1, "", "Unsupported engine: active\n"},
        ScriptCase{"broken_settings", {"AUDIO"}, "{", 1, "", "Unsupported engine: active\n"},
        ScriptCase{"unknown_engine", {"--engine", "Foo", "AUDIO"}, nullptr, 1, "", "Unsupported engine: Foo\n"},
        ScriptCase{"extra_argument", {"AUDIO", "second"}, nullptr, 1, "", "Unexpected extra argument: second\n"},
        ScriptCase{"extra_after_dashes", {"--", "AUDIO", "-x"}, nullptr, 1, "", "Unexpected extra argument: -x\n"},
        ScriptCase{"unknown_flag", {"--fast", "AUDIO"}, nullptr, 1, "", "Unknown flag: --fast\n"},
        ScriptCase{"engine_last", {"AUDIO", "--engine"}, nullptr, 1, "", ""},
        ScriptCase{"missing_audio", {"/nonexistent/a.ogg"}, nullptr, 1, "", "Audio file not found: /nonexistent/a.ogg\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The real whisper-cli over the scripted model, the way the gateway calls the bridge. No ffmpeg is
// installed here: a stand-in copies the (already 16 kHz mono) WAV where the conversion would write.
TEST_F(BridgeScriptTest, TranscribesThroughTheRealWhisperCli) {
  REQUIRE_REAL_WHISPER_CLI();
  write_program(dir_.path() / "tools" / "ffmpeg",
                "while [ $# -gt 0 ]; do case \"$1\" in -i) in=$2; shift;; esac; last=$1; shift; done\n"
                "cp \"$in\" \"$last\"\n");
  const fs::path model = dir_.path() / "scripted.bin";
  testing::make_scripted_model(model, "the gateway heard this");
  const fs::path wav = dir_.path() / "voice.wav";
  testing::write_tone_wav(wav, 1.0, 0.3);
  write_settings("{\"stt_provider\":\"parakeet\",\"whisper_binary_path\":" +
                 base::json_quote(testing::real_whisper_cli().string()) +
                 ",\"whisper_model_path\":" + base::json_quote(model.string()) + "}");
  const auto result = run({wav.string(), "--engine", "whisper"});
  ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
  EXPECT_NE(result.stdout_text.find("the gateway heard this"), std::string::npos) << result.stdout_text;
}

TEST_F(BridgeScriptTest, NoFfmpegIsReportedBeforeTheEngine) {
  const auto result = run({"--engine", "whisper", audio_.string()}, /*with_ffmpeg=*/false);
  if (base::find_executable("ffmpeg")) GTEST_SKIP() << "ffmpeg is installed in a system folder";
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.stderr_text, "ffmpeg is required but was not found on PATH\n");
}

}  // namespace
}  // namespace orvix::core::integrations
