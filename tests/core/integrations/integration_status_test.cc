#include "core/integrations/integration_status.h"

#include "core/integrations/integration_blueprint.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvix::core::integrations {
namespace {

TEST(IntegrationIdsTest, ToolAndProfileIds) {
  EXPECT_EQ(normalize_tool_id(" OpenClaw "), "openclaw");
  EXPECT_EQ(normalize_tool_id(" Slack ").error(), "Unsupported integration tool:  Slack ");
  const std::pair<const char*, const char*> profiles[] = {
      {"QWEN", "qwen"}, {" whisper ", "whisper"}, {"parakeet", "active"}, {"auto", "active"}, {"", "active"}};
  for (const auto& [given, expected] : profiles) EXPECT_EQ(normalize_openclaw_profile_id(given), expected) << given;
}

TEST(IntegrationStatusTest, ConnectionStates) {
  EXPECT_EQ(openclaw_connection_state(false, true, true, true, true), "not_installed");
  EXPECT_EQ(openclaw_connection_state(true, false, true, true, true), "ready");
  EXPECT_EQ(openclaw_connection_state(true, false, false, false, false), "ready");
  EXPECT_EQ(openclaw_connection_state(true, true, true, true, true), "connected");
  EXPECT_EQ(openclaw_connection_state(true, true, true, true, false), "needs_repair");
  EXPECT_EQ(openclaw_connection_state(true, true, false, false, false), "unverified");
}

// The status record shows a wired gateway that no probe has looked at with null health flags.
TEST(IntegrationStatusTest, AWiredGatewayWithoutAProbeIsUnverified) {
  const base::Json raw = {{"cliAvailable", true},
                          {"usesOrvixBridge", true},
                          {"verification",
                           {{"gatewayOk", nullptr},
                            {"channelsOk", nullptr},
                            {"checkedAt", nullptr},
                            {"detail", "Live verification pending. Use Refresh Status to probe OpenClaw."}}}};
  const base::Json status = normalize_openclaw_status(raw, "/c", "/b");
  EXPECT_EQ(status["connectionState"], "unverified");
  EXPECT_EQ(status["verification"]["ok"], false);
  EXPECT_EQ(status["verification"]["checks"]["gatewayOk"], nullptr);
  EXPECT_EQ(status["verification"]["checkedAt"], nullptr);
  // A record without the verification follows the rule for a failed one.
  EXPECT_EQ(normalize_openclaw_status({{"cliAvailable", true}, {"usesOrvixBridge", true}}, "/c", "/b")["connectionState"],
            "needs_repair");
}

TEST(IntegrationStatusTest, AnEmptyRawRecordTakesTheDefaults) {
  const base::Json status = normalize_openclaw_status(base::Json::object(), "/h/.openclaw/openclaw.json",
                                                                  "/d/Integrations/OpenClaw/orvix-openclaw-stt.sh");
  EXPECT_EQ(status["connectionState"], "not_installed");
  EXPECT_EQ(status["configPath"], "/h/.openclaw/openclaw.json");
  EXPECT_EQ(status["bridgePath"], "/d/Integrations/OpenClaw/orvix-openclaw-stt.sh");
  EXPECT_EQ(status["configSource"], "none");
  EXPECT_EQ(status["activeProvider"], "whisper");
  EXPECT_EQ(status["verification"], (base::Json{{"ok", false},
                                                {"detail", nullptr},
                                                {"checkedAt", nullptr},
                                                {"checks",
                                                 {{"gatewayOk", false},
                                                  {"channelsOk", false},
                                                  {"serviceLoaded", nullptr},
                                                  {"serviceRunning", nullptr},
                                                  {"defaultAccountRunning", nullptr},
                                                  {"tesselAccountRunning", nullptr}}}}));
  EXPECT_EQ(status["service"], (base::Json{{"loaded", nullptr}, {"running", nullptr}, {"lastAction", "none"}}));
  EXPECT_EQ(status["profiles"].size(), 3u);
  EXPECT_EQ(status["profiles"][0]["description"], "Follow the active Orvix engine. Right now that is Whisper.");
  EXPECT_FALSE(status.contains("repairRecommended"));
}

TEST(IntegrationStatusTest, AWiredHealthyGatewayIsConnected) {
  const base::Json raw = {{"cliAvailable", true},
                          {"usesOrvixBridge", true},
                          {"activeProvider", "qwen"},
                          {"activeProviderSupported", true},
                          {"configuredEngineMode", "qwen"},
                          {"currentScriptPath", "/s.sh"},
                          {"state", "applied"},
                          {"serviceAction", "restarted"},
                          {"repairRecommended", false},
                          {"verification", {{"gatewayOk", true}, {"channelsOk", true}, {"defaultAccountRunning", true}}}};
  const base::Json status = normalize_openclaw_status(raw, "/c", "/b");
  EXPECT_EQ(status["connectionState"], "connected");
  EXPECT_EQ(status["actionState"], "applied");
  EXPECT_EQ(status["selectedProfileId"], "qwen");
  EXPECT_EQ(status["service"]["lastAction"], "restarted");
  EXPECT_EQ(status["verification"]["ok"], true);
  EXPECT_EQ(status["details"]["openClaw"]["telegramAccounts"]["defaultRunning"], true);
  EXPECT_EQ(status["details"]["openClaw"]["telegramAccounts"]["tesselRunning"], nullptr);
  EXPECT_EQ(status["details"]["openClaw"]["currentScriptPath"], "/s.sh");
  EXPECT_EQ(status["profiles"][0]["description"], "Follow the active Orvix engine. Right now that is Qwen3 ASR.");
}

TEST(IntegrationStatusTest, ParakeetBlocksOnlyTheActiveProfile) {
  const base::Json profiles = openclaw_integration_profiles("parakeet", false);
  EXPECT_EQ(profiles[0]["available"], false);
  EXPECT_EQ(profiles[0]["blockedReason"], "Parakeet is not yet supported by the one-click OpenClaw bridge.");
  EXPECT_EQ(profiles[0]["description"],
            "The active Orvix engine is Parakeet. For one-click setup right now, choose Force Whisper or Force Qwen.");
  EXPECT_EQ(profiles[1]["id"], "qwen");
  EXPECT_EQ(profiles[1]["available"], true);
  EXPECT_EQ(profiles[2]["id"], "whisper");
  EXPECT_EQ(profiles[2]["blockedReason"], nullptr);
}

TEST(IntegrationBlueprintTest, QwenSnippetAndPrompt) {
  const auto blueprint = build_openclaw_blueprint("qwen", "/d/orvix-openclaw-stt.sh", "/h/.openclaw/openclaw.json");
  ASSERT_TRUE(blueprint.has_value());
  const base::Json& artifacts = (*blueprint)["artifacts"];
  EXPECT_EQ((*blueprint)["profileId"], "qwen");
  EXPECT_EQ(artifacts["docsUrl"].get<std::string>().rfind("https://", 0), 0u);
  EXPECT_TRUE(artifacts["docsUrl"].get<std::string>().ends_with("/install/index"));
  const base::Json snippet = base::Json::parse(artifacts["configSnippet"].get<std::string>());
  EXPECT_EQ(snippet["tools"]["media"]["audio"]["models"][0]["args"],
            base::Json::array({"{{MediaPath}}", "--engine", "qwen"}));
  EXPECT_EQ(artifacts["configSnippet"].get<std::string>().substr(0, 14), "{\n  \"tools\": {");
  const std::string prompt = artifacts["prompt"];
  EXPECT_NE(prompt.find("\nConfigure OpenClaw audio transcription to call this Orvix bridge path: /d/orvix-openclaw-stt.sh\n"
                        "Use the qwen Orvix engine when wiring the bridge.\n\n"),
            std::string::npos);
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 13);
  EXPECT_TRUE(prompt.ends_with("\nRestart or verify OpenClaw after applying the change."));
  EXPECT_NE(build_openclaw_blueprint("active", "/b", "/c")->at("artifacts").at("prompt").get<std::string>().find(
                "Use the active Orvix engine when wiring the bridge."),
            std::string::npos);
}

TEST(IntegrationTestResultTest, DefaultsAndProfile) {
  EXPECT_EQ(normalize_openclaw_test_result({{"ok", true}, {"engineMode", "qwen"}}, "qwen", "/b"),
            (base::Json{{"ok", true}, {"transcript", ""}, {"profileId", "qwen"}, {"sampleText", ""},
                        {"bridgePath", "/b"}, {"stderr", nullptr}}));
}

}  // namespace
}  // namespace orvix::core::integrations
