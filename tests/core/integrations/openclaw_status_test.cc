#include "core/integrations/openclaw_status.h"

#include <gtest/gtest.h>

#include "core/integrations/openclaw_audio_config.h"
#include "support/test_support.h"

namespace orvix::core::integrations {
namespace {

const std::filesystem::path kBridge = "/data/Integrations/OpenClaw/orvix-openclaw-stt.sh";

OpenClawStatusInputs wired_inputs(const char* mode) {
  OpenClawStatusInputs inputs;
  inputs.bridge_path = kBridge;
  inputs.bridge_installed = true;
  inputs.cli_available = true;
  inputs.config_path = "/home/u/.openclaw/openclaw.json";
  inputs.config_exists = true;
  inputs.snapshot.source = OpenClawConfigSource::File;
  inputs.snapshot.config = merge_openclaw_audio_into_root(nullptr, desired_openclaw_audio_config(kBridge, mode)).value();
  inputs.active_provider = "whisper";
  return inputs;
}

TEST(OpenClawStatusTest, WiredWithoutAProbeIsPendingButNotHealthy) {
  const base::Json status = openclaw_integration_status(wired_inputs("qwen"));
  EXPECT_EQ(status["usesOrvixBridge"], true);
  EXPECT_EQ(status["configuredEngineMode"], "qwen");
  EXPECT_EQ(status["currentScriptPath"], kBridge.string());
  EXPECT_EQ(status["configSource"], "file");
  EXPECT_EQ(status["verification"]["detail"], kOpenClawVerificationPending);
  EXPECT_EQ(status["verification"]["gatewayOk"], nullptr);
  EXPECT_EQ(status["verification"]["channelsOk"], nullptr);
  EXPECT_EQ(status["verification"]["checkedAt"], nullptr);
  EXPECT_EQ(status["gatewayReachable"], false);
  EXPECT_EQ(status["repairRecommended"], false);
  EXPECT_EQ(status["actionError"], nullptr);
  EXPECT_EQ(status["state"], nullptr);
  EXPECT_EQ(status["serviceAction"], "none");
  EXPECT_EQ(status.size(), 19u);
}

TEST(OpenClawStatusTest, AStoredUnhealthyProbeRecommendsRepair) {
  OpenClawStatusInputs inputs = wired_inputs("active");
  inputs.cached_verification = OpenClawVerificationStatus{
      .detail = "One or more Telegram accounts are not healthy.", .gatewayOk = true, .serviceLoaded = true};
  inputs.checked_at = base::parse_rfc3339("2026-03-01T10:00:00.250Z");
  const base::Json status = openclaw_integration_status(inputs);
  EXPECT_EQ(status["verification"]["checkedAt"], "2026-03-01T10:00:00.250Z");
  EXPECT_EQ(status["verification"]["channelsOk"], false);
  EXPECT_EQ(status["configuredEngineMode"], "active");
  EXPECT_EQ(status["gatewayReachable"], true);
  EXPECT_EQ(status["repairRecommended"], true);
  EXPECT_EQ(status["serviceLoaded"], true);
  EXPECT_EQ(status["serviceRunning"], nullptr);
  EXPECT_EQ(status["verification"]["detail"], "One or more Telegram accounts are not healthy.");

  inputs.cached_verification = OpenClawVerificationStatus{.gatewayOk = true, .channelsOk = true};
  EXPECT_EQ(openclaw_integration_status(inputs)["repairRecommended"], false);
}

TEST(OpenClawStatusTest, AnotherProgramIsNotTheBridge) {
  OpenClawStatusInputs inputs = wired_inputs("active");
  (*inputs.snapshot.config)["tools"]["media"]["audio"]["models"][0]["command"] = "/usr/local/bin/transcribe";
  inputs.active_provider = "parakeet";
  const base::Json status = openclaw_integration_status(inputs);
  EXPECT_EQ(status["usesOrvixBridge"], false);
  EXPECT_EQ(status["repairRecommended"], false);
  EXPECT_EQ(status["currentScriptPath"], "/usr/local/bin/transcribe");
  EXPECT_EQ(status["activeProviderSupported"], false);
  EXPECT_EQ(status["verification"]["detail"], nullptr);
  EXPECT_EQ(status["verification"]["gatewayOk"], false);
}

TEST(OpenClawStatusTest, GatheredFromAnEmptyHome) {
  testing::TempDir home;
  testing::ScopedEnv env("HOME", home.path().string());
  testing::ScopedEnv path("PATH", "/usr/bin:/bin");
  const base::Json status =
      openclaw_integration_status(gather_openclaw_status_inputs(home / "support", "qwen", std::nullopt));
  EXPECT_EQ(status["bridgeInstalled"], false);
  EXPECT_EQ(status["configExists"], false);
  EXPECT_EQ(status["configSource"], "none");
  EXPECT_EQ(status["configPath"], (home.path() / ".openclaw" / "openclaw.json").string());
  EXPECT_EQ(status["bridgePath"], (home.path() / "support/Integrations/OpenClaw/orvix-openclaw-stt.sh").string());
  EXPECT_EQ(status["configuredEngineMode"], nullptr);
  EXPECT_EQ(status["activeProviderSupported"], true);
  EXPECT_EQ(status["gatewayReachable"], false);
}

}  // namespace
}  // namespace orvix::core::integrations
