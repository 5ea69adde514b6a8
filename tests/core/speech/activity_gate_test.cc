#include "core/speech/activity_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "core/speech/transcript_filters.h"
#include "support/test_support.h"

namespace orvix::core::speech::activity_gate {
namespace {

using orvix::testing::ScopedEnv;

TEST(ActivityGate, ProfilesHoldTheirSevenThresholds) {
  EXPECT_EQ(default_profile(), (DictationGateConfig{0.003f, 0.02f, 2, 4, 0.12f, 0.06f, 0.03f}));
  EXPECT_EQ(aggressive_profile(), (DictationGateConfig{0.004f, 0.03f, 3, 6, 0.14f, 0.08f, 0.04f}));
  EXPECT_EQ(conservative_profile(), (DictationGateConfig{0.002f, 0.015f, 1, 2, 0.10f, 0.045f, 0.02f}));
}

TEST(ActivityGate, TheProfileVariableIsTrimmedAndCaseInsensitive) {
  struct Case {
    std::optional<std::string> value;
    DictationGateConfig expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, default_profile()},
      {"", default_profile()},
      {"default", default_profile()},
      {"  Aggressive \t", aggressive_profile()},
      {"CONSERVATIVE", conservative_profile()},
      {"aggresive", default_profile()},
      {"strict", default_profile()},
      {"\xff" "aggressive", default_profile()},  // not UTF-8: as if unset
  };
  for (const auto& c : cases) {
    ScopedEnv env("ORVIX_DICTATION_GATE_PROFILE", c.value);
    EXPECT_EQ(gate_config_from_env(), c.expected) << c.value.value_or("<unset>");
  }
}

TEST(ActivityGate, FloatOverridesAreClampedAndNonFiniteOnesBecomeZero) {
  struct Case {
    const char* value;
    float expected;
  };
  const Case cases[] = {
      {"2", 1.0f},     {"-0.5", 0.0f},   {"nan", 0.0f},     {"inf", 0.0f},   {"-Infinity", 0.0f},
      {"1e-3", 0.001f}, {" 0.25 ", 0.25f}, {"abc", 0.003f},  {"", 0.003f},    {"1e40", 0.0f},
      {".5", 0.5f},    {"1.", 1.0f},      {"0x1p-3", 0.003f}, {"1,5", 0.003f}, {"0.5f", 0.003f},
  };
  for (const auto& c : cases) {
    ScopedEnv env("ORVIX_DICTATION_SILENCE_PEAK_MAX", c.value);
    EXPECT_EQ(gate_config_from_env().silence_peak_max, c.expected) << c.value;
  }
}

TEST(ActivityGate, EveryVariableOverridesItsOwnField) {
  ScopedEnv profile("ORVIX_DICTATION_GATE_PROFILE", "conservative");
  ScopedEnv a("ORVIX_DICTATION_SILENCE_PEAK_MAX", "0.5");
  ScopedEnv b("ORVIX_DICTATION_ACTIVE_LEVEL_MIN", "0.11");
  ScopedEnv c("ORVIX_DICTATION_MIN_TOTAL_FRAMES", "10");
  ScopedEnv d("ORVIX_DICTATION_OVERRIDE_LOUD_PEAK", "0.9");
  ScopedEnv e("ORVIX_DICTATION_LOW_PEAK_MAX_FOR_EMPTY", "0.07");
  ScopedEnv f("ORVIX_DICTATION_LOW_ACTIVITY_PEAK_MAX", "0.05");
  // The conservative profile's run length stays; its total becomes 10.
  EXPECT_EQ(gate_config_from_env(), (DictationGateConfig{0.5f, 0.11f, 1, 10, 0.9f, 0.07f, 0.05f}));
}

TEST(ActivityGate, FrameOverridesAreWholeNumbersWithinTheirLimits) {
  struct Case {
    const char* value;
    uint32_t consec;
    uint32_t total;
  };
  const Case cases[] = {
      {"500", 50, 200}, {"+7", 7, 7},   {"0", 0, 0},       {"-1", 2, 4},         {"3.5", 2, 4},
      {"201", 50, 200}, {"1 2", 2, 4},  {"+", 2, 4},       {"4294967295", 50, 200}, {"4294967296", 2, 4},
      {" 9 ", 9, 9},    {"", 2, 4},     {"-0", 2, 4},
  };
  for (const auto& c : cases) {
    ScopedEnv consec("ORVIX_DICTATION_MIN_CONSEC_FRAMES", c.value);
    ScopedEnv total("ORVIX_DICTATION_MIN_TOTAL_FRAMES", c.value);
    const auto config = gate_config_from_env();
    EXPECT_EQ(config.min_consec_frames, c.consec) << c.value;
    EXPECT_EQ(config.min_total_frames, c.total) << c.value;
  }
}

TEST(ActivityGate, FloatTextsFollowTheDecimalGrammar) {
  EXPECT_EQ(parse_f32_text("+1.5e2"), 150.0f);
  EXPECT_EQ(parse_f32_text("1E+2"), 100.0f);
  EXPECT_EQ(parse_f32_text("-0"), -0.0f);
  EXPECT_EQ(parse_f32_text("0.1"), 0.1f);
  EXPECT_EQ(parse_f32_text("INF"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(parse_f32_text("-inf"), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(parse_f32_text("1e39"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(parse_f32_text("1e-60"), 0.0f);
  EXPECT_TRUE(std::isnan(*parse_f32_text("NaN")));
  EXPECT_TRUE(std::isnan(*parse_f32_text("+nan")));
  for (const char* bad : {"", ".", "e5", "1e", "1e+", "--1", "+-1", "nan(1)", "infin", "1 ", "0x10", "1.2.3"}) {
    EXPECT_EQ(parse_f32_text(bad), std::nullopt) << bad;
  }
}

// The body of the process that TheProcessConfigurationIsReadOnceAndShared starts: a process of
// its own, where nothing read the configuration before. It does nothing unless that test starts it.
TEST(ActivityGateChild, ReadsTheConfigurationAtItsFirstUseOnly) {
  if (std::getenv("ORVIX_TEST_GATE_CHILD") == nullptr) GTEST_SKIP() << "started only by the process configuration test";
  std::vector<const DictationGateConfig*> seen(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &gate_config(); });
  for (auto& t : threads) t.join();
  for (const auto* config : seen) EXPECT_EQ(config, seen[0]);
  EXPECT_EQ(*seen[0], aggressive_profile());

  ScopedEnv later("ORVIX_DICTATION_GATE_PROFILE", "conservative");
  ScopedEnv frames("ORVIX_DICTATION_MIN_TOTAL_FRAMES", "9");
  EXPECT_EQ(gate_config(), aggressive_profile());
  EXPECT_EQ(&gate_config(), seen[0]);
}

// Any test of this program may have read the configuration already, so the first read is looked
// at in a fresh one.
TEST(ActivityGate, TheProcessConfigurationIsReadOnceAndShared) {
  base::ProcessSpec command;
  command.argv = {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=ActivityGateChild.*"};
  command.env = {{"ORVIX_TEST_GATE_CHILD", "1"}, {"ORVIX_DICTATION_GATE_PROFILE", "aggressive"}};
  for (const char* name : {"ORVIX_DICTATION_SILENCE_PEAK_MAX", "ORVIX_DICTATION_ACTIVE_LEVEL_MIN",
                           "ORVIX_DICTATION_MIN_CONSEC_FRAMES", "ORVIX_DICTATION_MIN_TOTAL_FRAMES",
                           "ORVIX_DICTATION_OVERRIDE_LOUD_PEAK", "ORVIX_DICTATION_LOW_PEAK_MAX_FOR_EMPTY",
                           "ORVIX_DICTATION_LOW_ACTIVITY_PEAK_MAX"}) {
    command.env.emplace_back(name, std::nullopt);
  }
  command.timeout = std::chrono::seconds(60);
  auto ran = base::run_process(command);
  ASSERT_TRUE(ran.has_value()) << ran.error().text();
  EXPECT_TRUE(ran->success()) << ran->status_text() << "\n" << ran->stdout_text;
  EXPECT_NE(ran->stdout_text.find("[  PASSED  ] 1 test."), std::string::npos) << ran->stdout_text;
}

TEST(ActivityGate, ActivityCountsActiveFramesAndTheLongestRun) {
  const DictationGateConfig config = default_profile();
  DictationActivity activity;
  const std::vector<std::pair<float, float>> readings = {
      {0.05f, 0.1f}, {0.02f, 0.3f}, {0.01f, 0.2f}, {0.03f, 0.05f}, {0.04f, 0.05f}, {0.05f, 0.05f}, {0.0f, 0.0f},
  };
  for (const auto& [level, peak] : readings) activity.record(level, peak, config);
  EXPECT_EQ(activity.frames, 7u);
  EXPECT_EQ(activity.active_frames, 5u);  // 0.02 is exactly the threshold and counts
  EXPECT_EQ(activity.longest_run, 3u);
  EXPECT_EQ(activity.current_run, 0u);
  EXPECT_EQ(activity.session_peak, 0.3f);
  EXPECT_EQ(activity.last_level, 0.0f);
  EXPECT_EQ(activity.last_peak, 0.0f);
}

}  // namespace
}  // namespace orvix::core::speech::activity_gate

namespace orvix::core::speech::transcript_filters {
namespace {

TEST(DiscardKey, FillerFinalsShareOneKey) {
  struct Case {
    const char* transcript;
    const char* key;
  };
  const Case cases[] = {
      {"Thank you.", "thank you"},
      {"  'Thanks!!'  ", "thanks"},
      {"THANK   YOU", "thank you"},
      {"Thanks, everyone", "thanks, everyone"},
      {"Thanks .", "thanks"},
      {"...thanks", "...thanks"},
      {"'.'.''", ""},
      {"", ""},
      {" \t\n", ""},
      {"\"`Thank you?!`\"", "thank you"},
      {"Thanks\u2026", "thanks\u2026"},
      {"\u201cThanks\u201d", "\u201cthanks\u201d"},
      {"Thanks:", "thanks:"},
      {"\u00C9T\u00C9 thanks", "\u00C9t\u00C9 thanks"},  // only ASCII letters are lowered
      {"thank\u3000you", "thank you"},                     // Unicode white space splits words
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_discard_key(c.transcript), c.key) << c.transcript;
}

}  // namespace
}  // namespace orvix::core::speech::transcript_filters
