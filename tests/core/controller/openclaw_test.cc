#include "core/controller/openclaw.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/controller/integrations.h"
#include "core/controller/openclaw_fixture.h"
#include "core/integrations/openclaw_audio_config.h"
#include "core/integrations/openclaw_command.h"
#include "core/speech/speech_fixtures.h"

namespace orvix::core::controller {
namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace std::chrono_literals;
using testing::kHealthyChannels;
using testing::kHealthyGateway;
using testing::OpenClawFixture;

std::vector<std::string> config_sets() {
  return {"config set tools.media.audio.enabled true --strict-json",
          "config set tools.media.audio.maxBytes 26214400 --strict-json",
          "config set tools.media.audio.timeoutSeconds 180 --strict-json",
          "config set tools.media.audio.language \"auto\" --strict-json"};
}

class OpenClawActionsTest : public OpenClawFixture {};

TEST_F(OpenClawActionsTest, OfflineApplySetsTheFiveKeysInstallsAndStartsTheService) {
  answer_gateway_down();
  answer("gateway-status", "{}", 0, "", 1);  // before the install: neither installed nor running
  answer_healthy();

  auto applied = apply_openclaw_integration(access(), "Whisper");
  ASSERT_TRUE(applied.has_value()) << applied.error();

  const std::string models = base::to_compact_json(
      integrations::desired_openclaw_audio_config(bridge_path(), "whisper")["models"]);
  std::vector<std::string> expected = {"gateway call config.get --json"};
  for (const auto& set : config_sets()) expected.push_back(set);
  expected.push_back("config set tools.media.audio.models " + models + " --strict-json");
  expected.insert(expected.end(), {"gateway status --json", "gateway install --runtime node", "gateway start",
                                   "gateway status --json", "channels status --probe --json"});
  EXPECT_EQ(runs(), expected);

  EXPECT_EQ((*applied)["state"], "patched_offline");
  EXPECT_EQ((*applied)["serviceAction"], "installed");
  EXPECT_EQ((*applied)["actionError"], nullptr);
  EXPECT_EQ((*applied)["usesOrvixBridge"], true);
  EXPECT_EQ((*applied)["configuredEngineMode"], "whisper");
  EXPECT_EQ((*applied)["configSource"], "file");
  EXPECT_EQ((*applied)["bridgeInstalled"], true);
  EXPECT_EQ((*applied)["gatewayReachable"], true);
  EXPECT_TRUE((*applied)["verification"]["checkedAt"].is_string());
  EXPECT_TRUE(fs::is_regular_file(bridge_path()));
  EXPECT_TRUE(pauses_->empty());

  const std::string log = app_log();
  EXPECT_NE(log.find("openclaw apply requested engine=Whisper"), std::string::npos) << log;
  EXPECT_NE(log.find("openclaw config set path=" + config_path().string()), std::string::npos) << log;

  // The probe stays: a later status shows it, and the façade calls the gateway connected.
  const Json status = get_openclaw_integration_status(access());
  EXPECT_EQ(status["state"], nullptr);
  EXPECT_EQ(status["serviceAction"], "none");
  EXPECT_EQ(status["verification"]["gatewayOk"], true);
  EXPECT_EQ(get_integration_status(access(), "openclaw")->at("connectionState"), "connected");
}

TEST_F(OpenClawActionsTest, InstalledButStoppedAndUnchangedOnlyStarts) {
  answer_gateway_down();
  // The file already holds the block apply would write.
  const Json wired =
      integrations::merge_openclaw_audio_into_root(Json::object(),
                                                   integrations::desired_openclaw_audio_config(bridge_path(), "qwen"))
          .value();
  orvix::testing::write_text(config_path(), base::to_pretty_json(wired));
  answer("gateway-status", R"({"service":{"command":{"sourcePath":"/opt/gw.js"},"runtime":{"status":"stopped"}}})", 0,
         "", 1);
  answer_healthy();

  auto applied = apply_openclaw_integration(access(), "qwen");
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_EQ(runs(), (std::vector<std::string>{"gateway call config.get --json", "gateway status --json",
                                              "gateway start", "gateway status --json",
                                              "channels status --probe --json"}));
  EXPECT_EQ((*applied)["state"], "already_connected");
  EXPECT_EQ((*applied)["serviceAction"], "started");
  EXPECT_NE(app_log().find("openclaw config unchanged (offline)"), std::string::npos);
}

TEST_F(OpenClawActionsTest, NotInstalledButRunningInstallsWithoutStarting) {
  answer_gateway_down();
  answer("gateway-status", R"({"rpc":{"ok":true}})", 0, "", 1);
  answer_healthy();
  auto applied = apply_openclaw_integration(access(), "whisper");
  ASSERT_TRUE(applied.has_value()) << applied.error();
  const auto all = runs();
  EXPECT_NE(std::find(all.begin(), all.end(), "gateway install --runtime node"), all.end());
  EXPECT_EQ(std::find(all.begin(), all.end(), "gateway start"), all.end());
  EXPECT_EQ((*applied)["serviceAction"], "installed");
}

TEST_F(OpenClawActionsTest, AFailedConfigSetEndsTheOfflinePatchWithTheGatewaysLine) {
  answer_gateway_down();
  answer("config-set-tools.media.audio.timeoutSeconds", "", 1, "invalid key\n");
  auto applied = apply_openclaw_integration(access(), "active");
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error(), "OpenClaw config set failed for tools.media.audio.timeoutSeconds. invalid key");
  // The first two keys stay set, and nothing follows.
  const Json config = Json::parse(orvix::testing::read_text(config_path()));
  EXPECT_EQ(config["tools"]["media"]["audio"], (Json{{"enabled", true}, {"maxBytes", 26214400}}));
  EXPECT_EQ(runs().size(), 4u);
  EXPECT_TRUE(fs::is_regular_file(bridge_path()));
}

TEST_F(OpenClawActionsTest, LivePatchSendsOnlyTheAudioBlockWithTheHash) {
  answer("gateway-call-config.get", R"({"config":{"agents":{"x":1}},"hash":"h-1"})");
  answer_healthy();
  auto applied = apply_openclaw_integration(access(), "qwen");
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_EQ((*applied)["state"], "patched_live");
  EXPECT_EQ((*applied)["serviceAction"], "restarted");

  const auto all = runs();
  ASSERT_EQ(all.size(), 4u);
  const std::string prefix = "gateway call config.patch --json --params ";
  ASSERT_EQ(all[1].rfind(prefix, 0), 0u) << all[1];
  const std::string params_text = all[1].substr(prefix.size());
  const Json params = Json::parse(params_text);
  EXPECT_EQ(params_text, base::to_compact_json(params));  // compact, keys in order
  EXPECT_EQ(params["baseHash"], "h-1");
  EXPECT_EQ(params["note"], "Orvix connected OpenClaw audio transcription to its local bridge.");
  EXPECT_EQ(Json::parse(params["raw"].get<std::string>()),
            (Json{{"tools", {{"media", {{"audio", integrations::desired_openclaw_audio_config(bridge_path(), "qwen")}}}}}}));
  EXPECT_NE(app_log().find("openclaw live config patched via config.patch"), std::string::npos);
}

TEST_F(OpenClawActionsTest, LivePatchWithoutAHashIsRefused) {
  answer("gateway-call-config.get", R"({"config":{},"hash":7})");
  auto applied = apply_openclaw_integration(access(), "qwen");
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error(), "OpenClaw config hash missing; re-verify and retry.");
  EXPECT_EQ(runs(), (std::vector<std::string>{"gateway call config.get --json"}));
}

TEST_F(OpenClawActionsTest, LiveAndAlreadyWiredSendsNoPatch) {
  const Json wired =
      integrations::merge_openclaw_audio_into_root(Json::object(),
                                                   integrations::desired_openclaw_audio_config(bridge_path(), "active"))
          .value();
  answer("gateway-call-config.get", base::to_compact_json(Json{{"config", wired}}));
  answer_healthy();
  auto applied = apply_openclaw_integration(access(), "");
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_EQ((*applied)["state"], "already_connected");
  EXPECT_EQ((*applied)["serviceAction"], "none");
  EXPECT_NE(app_log().find("openclaw config unchanged (live)"), std::string::npos);
  for (const auto& run : runs()) EXPECT_EQ(run.find("config.patch"), std::string::npos) << run;
}

TEST_F(OpenClawActionsTest, ALivePatchTheGatewayRejectsGivesItsError) {
  answer("gateway-call-config.get", R"({"config":{},"hash":"h"})");
  answer("gateway-call-config.patch", "conflict: config changed\n", 2);
  auto applied = apply_openclaw_integration(access(), "whisper");
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error(), "OpenClaw live config patch failed. conflict: config changed");
}

TEST_F(OpenClawActionsTest, RefusalsBeforeAnythingRuns) {
  auto parakeet = apply_openclaw_integration(access(settings::SttProvider::Parakeet), "active");
  ASSERT_FALSE(parakeet.has_value());
  EXPECT_EQ(parakeet.error(),
            "The active Orvix engine is Parakeet. For one-click setup right now, choose Force Whisper or Force Qwen.");
  EXPECT_FALSE(fs::exists(bridge_path()));
  auto unknown = apply_openclaw_integration(access(), " Qwen3 ");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "Unsupported OpenClaw engine mode: qwen3");
  EXPECT_TRUE(runs().empty());
  EXPECT_NE(app_log().find("openclaw apply requested engine= Qwen3 "), std::string::npos);

  // A forced engine goes ahead under Parakeet.
  answer_gateway_down();
  answer_healthy();
  EXPECT_TRUE(apply_openclaw_integration(access(settings::SttProvider::Parakeet), "whisper").has_value());
}

TEST_F(OpenClawActionsTest, WithoutTheGatewayOfflineApplyRepairAndRestartSaySo) {
  remove_gateway();
  for (const auto& outcome : {apply_openclaw_integration(access(), "whisper"), repair_openclaw_gateway(access()),
                              restart_openclaw_gateway()}) {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "OpenClaw CLI was not found on PATH.");
  }
}

TEST_F(OpenClawActionsTest, RepairWaitsUntilTheThirdProbeIsHealthy) {
  answer("gateway-status", R"({"rpc":{"ok":false}})", 0, "", 1);
  answer("gateway-status", R"({"rpc":{"ok":false}})", 0, "", 2);
  answer_healthy();
  auto repaired = repair_openclaw_gateway(access());
  ASSERT_TRUE(repaired.has_value()) << repaired.error();
  EXPECT_EQ(runs(), (std::vector<std::string>{"doctor --repair --yes --non-interactive", "gateway status --json",
                                              "channels status --probe --json", "gateway status --json",
                                              "channels status --probe --json", "gateway status --json",
                                              "channels status --probe --json"}));
  EXPECT_EQ(*pauses_, (std::vector<std::chrono::milliseconds>{500ms, 500ms}));
  EXPECT_EQ((*repaired)["state"], "already_connected");
  EXPECT_EQ((*repaired)["serviceAction"], "restarted");
  EXPECT_EQ((*repaired)["actionError"], nullptr);
}

TEST_F(OpenClawActionsTest, AnUnhealthyAccountAfterApplyAsksForRepair) {
  answer_gateway_down();
  answer("gateway-status", kHealthyGateway);
  answer("channels-status",
         R"({"channelAccounts":{"telegram":[{"accountId":"default","running":true,"probe":{"ok":false}}]}})");
  auto applied = apply_openclaw_integration(access(), "whisper");
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_EQ((*applied)["state"], "repair_required");
  EXPECT_EQ((*applied)["actionError"], "One or more Telegram accounts are not healthy.");
  EXPECT_EQ((*applied)["repairRecommended"], true);
  EXPECT_EQ(pauses_->size(), 19u);
  EXPECT_EQ(get_integration_status(access(), "openclaw")->at("connectionState"), "needs_repair");
}

TEST_F(OpenClawActionsTest, RepairAndRestartFailures) {
  answer("doctor", "", 1, "doctor: config is locked\n");
  EXPECT_EQ(repair_openclaw_gateway(access()).error(), "OpenClaw repair failed. doctor: config is locked");

  answer("gateway-restart", "", 1);
  EXPECT_EQ(restart_openclaw_gateway().error(), "OpenClaw restart failed.");
  answer("gateway-restart", "  service not loaded \n", 1);
  EXPECT_EQ(restart_openclaw_gateway().error(), "OpenClaw restart failed: service not loaded");
  answer("gateway-restart", "restarted\n", 0);
  EXPECT_EQ(restart_openclaw_gateway().value(), (Json{{"ok", true}}));
  // Restart never probes or stores.
  EXPECT_FALSE(**cache_->lock());
}

TEST(OpenClawCommandFailureTest, ATimedOutCommandSaysHowLongItHad) {
  base::ProcessResult result;
  result.timed_out = true;
  result.stderr_text = "partial";
  EXPECT_EQ(integrations::command_failure_text("OpenClaw gateway start failed.", result, 120s),
            "OpenClaw gateway start failed. It did not finish within 120 seconds.");
  result.timed_out = false;
  result.exit_code = 1;
  EXPECT_EQ(integrations::command_failure_text("OpenClaw gateway start failed.", result, 120s),
            "OpenClaw gateway start failed. partial");
}

TEST(OpenClawActionResultTest, StampsObjectsOnly) {
  Json record = Json::object();
  apply_openclaw_action_result(record, "verified", "none", std::nullopt);
  EXPECT_EQ(record, (Json{{"actionError", nullptr}, {"serviceAction", "none"}, {"state", "verified"}}));
  apply_openclaw_action_result(record, "patched_live", "restarted", "detail");
  EXPECT_EQ(record["actionError"], "detail");
  Json other = Json::array();
  apply_openclaw_action_result(other, "verified", "none", std::nullopt);
  EXPECT_EQ(other, Json::array());
}

// --- Status and the façade ---

class OpenClawFacadeTest : public OpenClawFixture {
 protected:
  void wire(const char* mode) {
    const Json wired = integrations::merge_openclaw_audio_into_root(
                           Json::object(), integrations::desired_openclaw_audio_config(bridge_path(), mode))
                           .value();
    orvix::testing::write_text(config_path(), base::to_pretty_json(wired));
  }
};

TEST_F(OpenClawFacadeTest, AWiredGatewayNeverProbedIsUnverifiedNotHealthy) {
  wire("whisper");
  const Json raw = get_openclaw_integration_status(access());
  EXPECT_EQ(raw["verification"]["gatewayOk"], nullptr);
  EXPECT_EQ(raw["verification"]["channelsOk"], nullptr);
  EXPECT_EQ(raw["verification"]["checkedAt"], nullptr);
  EXPECT_EQ(raw["verification"]["detail"], "Live verification pending. Use Refresh Status to probe OpenClaw.");
  EXPECT_EQ(raw["gatewayReachable"], false);
  EXPECT_EQ(raw["repairRecommended"], false);
  EXPECT_TRUE(runs().empty());  // the status runs no gateway command

  const Json status = get_integration_status(access(), " OpenClaw ").value();
  EXPECT_EQ(status["connectionState"], "unverified");
  EXPECT_EQ(status["verification"]["ok"], false);
  EXPECT_EQ(status["verification"]["checks"]["gatewayOk"], nullptr);
  EXPECT_EQ(status["usesManagedBridge"], true);
  EXPECT_EQ(status["selectedProfileId"], "whisper");
}

TEST_F(OpenClawFacadeTest, VerifyProbesOnceStoresItWithTheTimeAndStampsVerified) {
  wire("active");
  answer_healthy();
  const auto before = std::chrono::system_clock::now();
  const Json status = verify_integration(access(), "openclaw").value();
  EXPECT_EQ(runs(), (std::vector<std::string>{"gateway status --json", "channels status --probe --json"}));
  EXPECT_EQ(status["connectionState"], "connected");
  EXPECT_EQ(status["actionState"], "verified");
  EXPECT_EQ(status["service"], (Json{{"loaded", true}, {"running", true}, {"lastAction", "none"}}));
  EXPECT_EQ(status["details"]["openClaw"]["telegramAccounts"]["defaultRunning"], true);
  const auto stored = **cache_->lock();
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->status.gatewayOk && stored->status.channelsOk);
  EXPECT_GE(stored->checked_at, before);
  EXPECT_EQ(status["verification"]["checkedAt"], base::format_rfc3339_millis(stored->checked_at));

  // An unhealthy probe replaces it: no error, the complaints in the detail.
  answer("gateway-status", "", 1);
  const Json broken = verify_integration(access(), "openclaw").value();
  EXPECT_EQ(broken["connectionState"], "needs_repair");
  EXPECT_EQ(broken["verification"]["detail"], "OpenClaw gateway status could not be read.");
}

TEST_F(OpenClawFacadeTest, WithoutTheProgramNothingIsInstalled) {
  wire("active");
  remove_gateway();
  const Json status = verify_integration(access(), "openclaw").value();
  EXPECT_EQ(status["connectionState"], "not_installed");
  EXPECT_EQ(status["cliAvailable"], false);
  EXPECT_TRUE(runs().empty());
}

TEST_F(OpenClawFacadeTest, OtherToolsAreRefusedBeforeAnythingRuns) {
  EXPECT_EQ(get_integration_status(access(), "Slack").error(), "Unsupported integration tool: Slack");
  EXPECT_EQ(apply_integration(access(), "x", "qwen").error(), "Unsupported integration tool: x");
  EXPECT_EQ(restart_integration(" y").error(), "Unsupported integration tool:  y");
  EXPECT_TRUE(runs().empty());
  EXPECT_FALSE(fs::exists(bridge_path()));
}

TEST_F(OpenClawFacadeTest, BlueprintNamesTheBridgeAndTheProfile) {
  const Json blueprint = get_integration_blueprint(access(), "openclaw", "QWEN").value();
  EXPECT_EQ(blueprint["profileId"], "qwen");
  EXPECT_EQ(blueprint["artifacts"]["bridgePath"], bridge_path().string());
  EXPECT_EQ(blueprint["artifacts"]["configPath"], config_path().string());
}

TEST_F(OpenClawFacadeTest, ApplyThroughTheFacadeForcesTheProfileItWasGiven) {
  answer_gateway_down();
  answer_healthy();
  // The profile "parakeet" means "active", which Parakeet cannot serve.
  EXPECT_EQ(apply_integration(access(settings::SttProvider::Parakeet), "openclaw", "parakeet").error(),
            "The active Orvix engine is Parakeet. For one-click setup right now, choose Force Whisper or Force Qwen.");
  const Json applied = apply_integration(access(), "openclaw", " Whisper").value();
  EXPECT_EQ(applied["actionState"], "patched_offline");
  EXPECT_EQ(applied["selectedProfileId"], "whisper");
  EXPECT_EQ(applied["connectionState"], "connected");
}

// --- The built-in integration test ---

class OpenClawIntegrationTestTest : public OpenClawFixture {
 protected:
  // The bridge's Whisper: the real whisper-cli where this build puts it, and a model that says
  // `sentence` whatever it hears.
  void install_whisper(const std::string& sentence) {
    fs::create_directories(resources_dir() / "Whisper");
    fs::create_symlink(orvix::testing::real_whisper_cli(), resources_dir() / "Whisper" / "whisper-cli");
    const fs::path model = home_.path() / "scripted.bin";
    orvix::testing::make_scripted_model(model, sentence, "0.5");
    fs::create_directories(diagnostics::support_dir());
    orvix::testing::write_text(diagnostics::support_dir() / "settings.json",
                               Json{{"stt_provider", "whisper"}, {"whisper_model_path", model.string()}}.dump());
  }

  std::vector<std::string> temp_entries() const { return orvix::testing::entries_of(home_.path() / "tmp"); }
};

TEST_F(OpenClawIntegrationTestTest, SpeaksTheSampleAndTranscribesItThroughTheBridge) {
  REQUIRE_REAL_WHISPER_CLI();
  install_whisper("integration works");
  auto result = run_openclaw_integration_test(access(), "active");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ((*result)["transcript"], "integration works");
  EXPECT_EQ((*result)["ok"], true);
  EXPECT_EQ((*result)["engineMode"], "active");
  EXPECT_EQ((*result)["sampleText"], "Orvix OpenClaw integration test");
  EXPECT_EQ((*result)["bridgePath"], bridge_path().string());
  EXPECT_TRUE((*result)["stderr"].is_string());
  // The sample and its folder are gone; the gateway was never asked.
  EXPECT_TRUE(temp_entries().empty());
  EXPECT_TRUE(runs().empty());
  EXPECT_FALSE(**cache_->lock());

  const Json shaped = run_integration_test(access(), "openclaw", "whisper").value();
  EXPECT_EQ(shaped["profileId"], "whisper");
  EXPECT_EQ(shaped["transcript"], "integration works");
  EXPECT_FALSE(shaped.contains("engineMode"));
}

TEST_F(OpenClawIntegrationTestTest, TheBridgesComplaintIsTheError) {
  fs::create_directories(diagnostics::support_dir());
  orvix::testing::write_text(diagnostics::support_dir() / "settings.json", R"({"whisper_model_id":"huge"})");
  auto result = run_openclaw_integration_test(access(settings::SttProvider::Parakeet), "whisper");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "OpenClaw bridge test failed: Whisper binary not found");
  EXPECT_TRUE(temp_entries().empty());
}

TEST_F(OpenClawIntegrationTestTest, ParakeetCannotServeTheActiveProfile) {
  auto result = run_openclaw_integration_test(access(settings::SttProvider::Parakeet), "active");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "The active Orvix engine is Parakeet. For the built-in integration test right now, choose Force Whisper or "
            "Force Qwen.");
  EXPECT_FALSE(fs::exists(bridge_path()));
}

}  // namespace
}  // namespace orvix::core::controller
