#include <gtest/gtest.h>

#include <cstdlib>

#include "base/json_text.h"
#include "controller_fixture.h"

namespace orvix::core::controller::testing {
namespace {

using base::Json;

Json golden(const std::string& name) {
  auto parsed = base::parse_json_strict(orvix::testing::read_text(orvix::testing::fixtures_dir() / "controller" / name));
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed ? *parsed : Json();
}

// Writes the current payload beside the fixtures when ORVIX_UPDATE_GOLDEN is set.
void maybe_update(const std::string& name, const Json& payload) {
  if (std::getenv("ORVIX_UPDATE_GOLDEN") == nullptr) return;
  orvix::testing::write_text(orvix::testing::fixtures_dir() / "controller" / name, base::to_pretty_json(payload) + "\n");
}

class ControllerConfigPayloadTest : public ControllerFixture {};

TEST_F(ControllerConfigPayloadTest, DefaultSettingsGiveTheGoldenPayloadWithItsFortyNineKeys) {
  set_identifier("com.orvix.app");
  CoreController c = build();
  const Json payload = c.config_payload();
  maybe_update("config_payload_default.json", payload);
  EXPECT_EQ(payload.size(), 49u);
  EXPECT_EQ(payload, golden("config_payload_default.json")) << base::to_pretty_json(payload);
  // Qwen cannot run here: the default engine is Whisper's.
  EXPECT_EQ(payload["activeSttModelId"], "large-v3-turbo");
  EXPECT_EQ(payload["sttProvider"], "whisper");
  EXPECT_EQ(payload["hotkeys"]["toggle"]["binding"]["modifiers"]["fn_key"], true);
  // Beside the stored Fn bindings, what this keyboard presses for them: the hold's second chord,
  // and nothing for Fn + Space.
  EXPECT_EQ(payload["hotkeys"]["hold"]["binding"]["key"], "Function");
  EXPECT_EQ(payload["hotkeys"]["hold"]["effectiveBinding"],
            (Json{{"key", "Space"},
                  {"modifiers", {{"alt", false}, {"ctrl", true}, {"fn_key", false}, {"meta", false}, {"shift", true}}}}));
  EXPECT_TRUE(payload["hotkeys"]["toggle"]["effectiveBinding"].is_null());
  EXPECT_TRUE(payload["qwenBinaryPath"].is_null());
}

TEST_F(ControllerConfigPayloadTest, EnvironmentOverridesShowInThePayloadButNotInTheFile) {
  set_identifier("com.orvix.app.preview");
  ScopedEnv provider("ORVIX_STT_PROVIDER", "whisper");
  ScopedEnv bin("ORVIX_WHISPER_BIN", "/bin/true");
  CoreController c = build(R"({"stt_provider": "qwen", "hotkeys": {"hold_enabled": false, "hold_binding": null,
      "toggle_enabled": true, "toggle_binding": {"key": "Space", "modifiers": {"ctrl": false, "shift": false,
      "alt": false, "meta": false, "fn_key": true}}}, "fn_hold_to_talk_enabled": true, "dictionary_preset": "off",
      "dictionary_user_entries": [{"from": "orvix", "to": "Orvix"}], "history_retention_days": 30})");
  const Json payload = c.config_payload();
  maybe_update("config_payload_overrides.json", payload);
  EXPECT_EQ(payload, golden("config_payload_overrides.json")) << base::to_pretty_json(payload);
  EXPECT_EQ(payload["sttProvider"], "whisper");
  EXPECT_EQ(payload["whisperBinaryPath"], "/bin/true");
  EXPECT_EQ(payload["runtimeChannel"], "preview");
  EXPECT_EQ(payload["devToolsEnabled"], true);
  EXPECT_EQ(payload["fnHoldToTalkEnabled"], false);
  EXPECT_EQ(payload["hotkeys"]["hold"], (Json{{"binding", nullptr}, {"effectiveBinding", nullptr}, {"enabled", false}}));
  EXPECT_EQ(payload["dictionaryDeveloperEntries"].size(), 6u);
  EXPECT_EQ(payload["engineSummary"], c.whisper.diagnostics_summary());
  EXPECT_EQ(c.settings.snapshot().whisper_binary_path, std::nullopt);
}

TEST_F(ControllerConfigPayloadTest, UpdatesAreConfiguredOnlyInABuildWithAnUpdaterEntry) {
  set_identifier("com.orvix.app");  // a context without an "updater" entry
  EXPECT_EQ(build().config_payload()["updatesConfigured"], false);
  auto context = backends_.shell->state<app::ApplicationContext>();
  ASSERT_TRUE(context);
  context->config.plugins.emplace(
      "updater", Json{{"endpoints", Json::array({"https://updates.example.test/latest.json"})}, {"pubkey", "cHVia2V5"}});
  EXPECT_EQ(build().config_payload()["updatesConfigured"], true);
}

TEST_F(ControllerConfigPayloadTest, TheRuntimeChannelComparesTheIdentifierExactly) {
  set_identifier("com.orvix.app.Dev");
  CoreController c = build();
  const Json payload = c.config_payload();
  EXPECT_EQ(payload["runtimeChannel"], "prod");
  EXPECT_EQ(payload["devToolsEnabled"], false);
}

TEST_F(ControllerConfigPayloadTest, TheDiagnosticsConfigurationHasExactlyItsTwoKeys) {
  CoreController c = build(R"({"save_whisper_recordings": false})");
  c.capture_to_diagnostics = true;
  EXPECT_EQ(c.ok_diagnostics_config(), (Json{{"captureToDiagnostics", true}, {"saveWhisperRecordings", false}}));
  EXPECT_EQ(c.ok_config(), c.config_payload());
}

}  // namespace
}  // namespace orvix::core::controller::testing
