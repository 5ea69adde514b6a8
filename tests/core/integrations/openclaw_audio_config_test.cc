#include "core/integrations/openclaw_audio_config.h"

#include <gtest/gtest.h>

namespace orvix::core::integrations {
namespace {

const std::filesystem::path kBridge = "/data/Integrations/OpenClaw/orvix-openclaw-stt.sh";

TEST(NormalizeEngineModeTest, AcceptsTheThreeModesOnly) {
  struct Case {
    const char* requested;
    std::expected<std::string, std::string> expected;
  };
  const Case cases[] = {
      {"", "active"},
      {"  ", "active"},
      {"Active", "active"},
      {"  Whisper ", "whisper"},
      {"QWEN", "qwen"},
      {"qwen3", std::unexpected(std::string("Unsupported OpenClaw engine mode: qwen3"))},
      {" Parakeet", std::unexpected(std::string("Unsupported OpenClaw engine mode: parakeet"))},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_engine_mode(c.requested), c.expected) << c.requested;
}

TEST(DesiredAudioConfigTest, SerialisesInKeyOrderWithTheModeArguments) {
  EXPECT_EQ(base::to_compact_json(desired_openclaw_audio_config(kBridge, "qwen")),
            "{\"enabled\":true,\"language\":\"auto\",\"maxBytes\":26214400,\"models\":[{\"args\":[\"{{MediaPath}}\","
            "\"--engine\",\"qwen\"],\"command\":\"/data/Integrations/OpenClaw/orvix-openclaw-stt.sh\",\"type\":\"cli\"}],"
            "\"timeoutSeconds\":180}");
  EXPECT_EQ(desired_openclaw_audio_config(kBridge, "active")["models"][0]["args"], base::Json::array({"{{MediaPath}}"}));
}

TEST(MergeAudioTest, Cases) {
  const base::Json desired = desired_openclaw_audio_config(kBridge, "whisper");
  struct Case {
    const char* name;
    base::Json root;
    base::Json expected;
  };
  base::Json six = desired;
  six["extra"] = "kept";
  const Case cases[] = {
      {"tools_is_text", {{"tools", "x"}, {"other", 1}},
       {{"tools", {{"media", {{"audio", desired}}}}}, {"other", 1}}},
      {"null_document", nullptr, {{"tools", {{"media", {{"audio", desired}}}}}}},
      {"array_document", base::Json::array({1}), {{"tools", {{"media", {{"audio", desired}}}}}}},
      {"sixth_member_stays",
       {{"tools", {{"media", {{"audio", {{"enabled", false}, {"maxBytes", 1}, {"timeoutSeconds", 2},
                                         {"language", "ko"}, {"models", base::Json::array()}, {"extra", "kept"}}},
                              {"image", true}}}}}},
       {{"tools", {{"media", {{"audio", six}, {"image", true}}}}}}},
  };
  for (const Case& c : cases) {
    const auto merged = merge_openclaw_audio_into_root(c.root, desired);
    ASSERT_TRUE(merged.has_value()) << c.name;
    EXPECT_EQ(*merged, c.expected) << c.name;
  }
  EXPECT_EQ(merge_openclaw_audio_into_root(base::Json::object(), "x").error(),
            "OpenClaw desired audio config must be a JSON object.");
}

base::Json with_models(base::Json models) {
  return {{"tools", {{"media", {{"audio", {{"models", std::move(models)}}}}}}}};
}

TEST(AudioConfigStatusTest, ReadsTheFirstModel) {
  using Status = OpenClawAudioConfigStatus;
  const std::string bridge = kBridge.string();
  struct Case {
    const char* name;
    base::Json root;
    std::optional<Status> expected;
  };
  const Case cases[] = {
      {"ours_active", merge_openclaw_audio_into_root(nullptr, desired_openclaw_audio_config(kBridge, "active")).value(),
       Status{"active", bridge, true}},
      {"ours_qwen", merge_openclaw_audio_into_root(nullptr, desired_openclaw_audio_config(kBridge, "qwen")).value(),
       Status{"qwen", bridge, true}},
      {"engine_flag_without_value",
       with_models({{{"command", bridge}, {"args", {"{{MediaPath}}", "--engine"}}}}), Status{"active", bridge, true}},
      {"engine_value_not_text",
       with_models({{{"command", bridge}, {"args", {"{{MediaPath}}", "--engine", 5}}}}),
       Status{std::nullopt, bridge, true}},
      {"other_command", with_models({{{"command", "/usr/bin/whisper"}, {"args", {"x", "-l", "en"}}}}),
       Status{"active", "/usr/bin/whisper", false}},
      {"no_args_no_command", with_models({base::Json::object(), {{"command", bridge}}}),
       Status{std::nullopt, std::nullopt, false}},
      {"empty_models", with_models(base::Json::array()), std::nullopt},
      {"first_model_not_object", with_models({"x"}), std::nullopt},
      {"audio_not_object", {{"tools", {{"media", {{"audio", 1}}}}}}, std::nullopt},
      {"no_tools", base::Json::object(), std::nullopt},
      {"not_an_object", base::Json::array(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(openclaw_audio_config_status(c.root, kBridge), c.expected) << c.name;
}

}  // namespace
}  // namespace orvix::core::integrations
