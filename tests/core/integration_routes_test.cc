// The integration requests through the router, end to end: a private home with the gateway
// stand-in on the search path, the application's own settings file, the real whisper-cli and a
// model that always says the same sentence.
#include "core/integration_routes.h"

#include <gtest/gtest.h>

#include <future>

#include "base/unicode.h"
#include "core/controller/controller_fixture.h"
#include "core/controller/integrations.h"
#include "core/controller/openclaw_fixture.h"
#include "core/core_state.h"
#include "core/install_status.h"
#include "core/integrations/openclaw_command.h"
#include "core/settings_store.h"
#include "core/speech/speech_fixtures.h"

namespace orvix::core {
namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace std::chrono_literals;
using orvix::testing::ScopedEnv;

class IntegrationRoutesTest : public controller::testing::ControllerFixture {
 protected:
  IntegrationRoutesTest() {
    fs::create_directories(bin());
    fs::create_directories(answers());
    fs::create_symlink(orvix::testing::fixtures_dir() / "bin" / "openclaw-standin", bin() / "openclaw");
    orvix::testing::write_text(home_.path() / ".profile", "PATH=\"" + bin().string() + ":$PATH\"\n");
  }

  fs::path bin() const { return home_.path() / "bin"; }
  fs::path answers() const { return home_.path() / "answers"; }
  fs::path runs_log() const { return home_.path() / "runs.log"; }
  fs::path gateway_config() const { return home_.path() / ".openclaw" / "openclaw.json"; }
  fs::path bridge() const { return diagnostics::support_dir() / "Integrations" / "OpenClaw" / "orvix-openclaw-stt.sh"; }

  void answer(const std::string& key, const std::string& out, int exit_code = 0, int run = 0) {
    const std::string base = (answers() / key).string() + (run > 0 ? "." + std::to_string(run) : "");
    orvix::testing::write_text(base + ".out", out);
    orvix::testing::write_text(base + ".exit", std::to_string(exit_code));
  }

  std::vector<std::string> runs() const {
    std::vector<std::string> out;
    if (!fs::exists(runs_log())) return out;
    std::string line;
    for (char c : orvix::testing::read_text(runs_log())) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line.push_back(c == '\t' ? ' ' : c);
      }
    }
    return out;
  }

  // The core state over a controller that reads the application's own settings file, the one the
  // bridge script reads too.
  void build_state(const Json& settings_json) {
    fs::create_directories(diagnostics::support_dir());
    orvix::testing::write_text(settings::settings_file_path(), settings_json.dump());
    controller::ControllerOptions options;
    options.timings = timings_;
    auto sink = std::make_shared<analytics::RecordingAnalyticsSink>();
    sinks_.push_back(sink);
    options.analytics_sink_factory = [sink](const std::string&) { return sink; };
    state_.controller = std::make_shared<base::Guarded<controller::CoreController>>(
        std::in_place,
        controller::CoreController::create(app(), settings::SettingsStore::load_from(settings::settings_file_path()),
                                           EventEmitterHandle(app()), diagnostics::DiagnosticsLogger{log_path(), false},
                                           std::make_shared<EngineEventChannel>(), std::move(options)));
    state_.whisper_install_status = std::make_shared<base::Guarded<ProviderInstallStatus>>();
    state_.parakeet_install_status = std::make_shared<base::Guarded<ProviderInstallStatus>>();
    state_.qwen_install_status = std::make_shared<base::Guarded<ProviderInstallStatus>>();
    state_.shell = backends_.shell;
  }

  std::expected<Json, std::string> request(std::string_view method, const Json& params,
                                           RequestCaller caller = RequestCaller::MainWindowUi) {
    return state_.request(caller, method, params);
  }

  ScopedEnv path_env_{"PATH", (home_.path() / "bin").string() + ":/usr/bin:/bin"};
  ScopedEnv tmp_env_{"TMPDIR", home_.path().string()};
  ScopedEnv log_env_{"OPENCLAW_STANDIN_LOG", (home_.path() / "runs.log").string()};
  ScopedEnv answers_env_{"OPENCLAW_STANDIN_ANSWERS", (home_.path() / "answers").string()};
  ScopedEnv config_env_{"OPENCLAW_STANDIN_CONFIG", (home_.path() / ".openclaw" / "openclaw.json").string()};
  CoreState state_;
};

TEST_F(IntegrationRoutesTest, OfflineApplyWiresTheGatewayToABridgeThatTranscribes) {
  REQUIRE_REAL_WHISPER_CLI();
  const fs::path model = home_.path() / "scripted.bin";
  orvix::testing::make_scripted_model(model, "the gateway heard you", "0.5");
  // whisper-cli where this build puts it: the resources' Whisper folder.
  fs::create_directories(resources_root() / "Whisper");
  fs::create_symlink(orvix::testing::real_whisper_cli(), resources_root() / "Whisper" / "whisper-cli");
  build_state({{"stt_provider", "whisper"},
               {"active_stt_model_id", "base.en"},
               {"whisper_model_id", "base.en"},
               {"whisper_model_path", model.string()}});

  // No gateway running yet: no live configuration, the service neither installed nor running.
  answer("gateway-call-config.get", "", 1);
  answer("gateway-status", "{}", 0, 1);
  answer("gateway-status", controller::testing::kHealthyGateway);
  answer("channels-status", controller::testing::kHealthyChannels);

  const Json before = request("get_integration_status", {{"toolId", "openclaw"}}).value();
  EXPECT_EQ(before["connectionState"], "ready");

  auto applied = request("apply_integration", {{"toolId", "openclaw"}, {"profileId", "active"}});
  ASSERT_TRUE(applied.has_value()) << applied.error();
  const std::vector<std::string> all = runs();
  ASSERT_EQ(all.size(), 11u);
  EXPECT_EQ(all[0], "gateway call config.get --json");
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(all[i].rfind("config set tools.media.audio.", 0), 0u) << all[i];
  EXPECT_EQ(all[6], "gateway status --json");
  EXPECT_EQ(all[7], "gateway install --runtime node");
  EXPECT_EQ(all[8], "gateway start");
  EXPECT_EQ((*applied)["actionState"], "patched_offline");
  EXPECT_EQ((*applied)["service"]["lastAction"], "installed");
  EXPECT_EQ((*applied)["connectionState"], "connected");
  EXPECT_EQ((*applied)["bridgeInstalled"], true);
  EXPECT_EQ((*applied)["bridgePath"], bridge().string());

  // The gateway's configuration now runs the bridge on each voice message, as the gateway would.
  const Json config = Json::parse(orvix::testing::read_text(gateway_config()));
  const Json& audio_model = config["tools"]["media"]["audio"]["models"][0];
  EXPECT_EQ(audio_model["command"], bridge().string());
  EXPECT_EQ(audio_model["args"], Json::array({"{{MediaPath}}"}));
  const fs::path voice = home_.path() / "voice.wav";
  orvix::testing::make_speech_wav(voice, "please transcribe this message");
  base::ProcessSpec run;
  run.argv = {audio_model["command"].get<std::string>(), voice.string()};
  run.timeout = 120s;
  auto ran = base::run_process(run);
  ASSERT_TRUE(ran.has_value());
  ASSERT_TRUE(ran->success()) << ran->status_text() << "\n" << ran->stderr_text;
  EXPECT_EQ(base::trim(ran->stdout_text), "the gateway heard you");

  // A fresh status reads the stored verification; verifying again keeps it connected.
  EXPECT_EQ(request("get_integration_status", {{"toolId", "openclaw"}})->at("connectionState"), "connected");
  const Json verified = request("verify_integration", {{"toolId", "openclaw"}}).value();
  EXPECT_EQ(verified["connectionState"], "connected");
  EXPECT_EQ(verified["actionState"], "verified");
  EXPECT_EQ(verified["selectedProfileId"], "active");

  // And the built-in test hears the model through the same bridge.
  const Json tested = request("run_integration_test", {{"toolId", "openclaw"}, {"profileId", "active"}}).value();
  EXPECT_EQ(tested["transcript"], "the gateway heard you");
  EXPECT_EQ(tested["ok"], true);
}

TEST_F(IntegrationRoutesTest, GatewayActionsAreTakenOnlyFromTheMainWindow) {
  build_state({{"stt_provider", "whisper"}});
  const std::pair<const char*, Json> actions[] = {
      {"apply_integration", {{"toolId", "openclaw"}, {"profileId", "whisper"}}},
      {"repair_integration", {{"toolId", "openclaw"}}},
      {"restart_integration", {{"toolId", "openclaw"}}},
      {"run_integration_test", {{"toolId", "openclaw"}, {"profileId", "whisper"}}},
      {"apply_openclaw_integration", {{"engineMode", "whisper"}}},
      {"repair_openclaw_gateway", Json::object()},
      {"restart_openclaw_gateway", Json::object()},
      {"run_openclaw_integration_test", {{"engineMode", "whisper"}}},
  };
  for (const auto& [method, params] : actions) {
    for (auto caller : {RequestCaller::Tray, RequestCaller::HudBridge, RequestCaller::Diagnostics}) {
      auto reply = request(method, params, caller);
      ASSERT_FALSE(reply.has_value()) << method;
      // The HUD's bridge is held to the HUD's own methods before any request is read.
      EXPECT_EQ(reply.error(), caller == RequestCaller::HudBridge ? "The HUD may not call " + std::string(method) + "."
                                                                  : std::string(kMainWindowOnly))
          << method;
    }
  }
  EXPECT_TRUE(runs().empty());
  EXPECT_FALSE(fs::exists(bridge()));
  // Reading is open to every caller the router does not hold to a list of its own.
  EXPECT_TRUE(request("get_openclaw_integration_status", Json::object(), RequestCaller::Tray).has_value());
}

TEST_F(IntegrationRoutesTest, AGatewayCommandRunsWithoutTheControllerMutex) {
  build_state({{"stt_provider", "whisper"}});
  ScopedEnv slow("OPENCLAW_STANDIN_SLEEP", "2");
  auto restart = std::async(std::launch::async, [&] { return request("restart_openclaw_gateway", Json::object()); });
  ASSERT_TRUE(controller::testing::eventually([&] { return !runs().empty(); }, 20s));
  // The stand-in is running (it logs before it sleeps): the controller is free meanwhile.
  auto taken = std::async(std::launch::async, [&] { return state_.controller->lock().has_value(); });
  ASSERT_EQ(taken.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(taken.get());
  EXPECT_EQ(restart.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(restart.get().value(), (Json{{"ok", true}}));
  EXPECT_EQ(runs(), std::vector<std::string>{"gateway restart"});
}

// A gateway that floods its output: a status of 300 000 opening brackets is read in one walk and
// found to hold no answer, and output past 1 MiB is not read at all; the gateway's configuration
// and the stored verification are left as they were, and the next action is not held up.
TEST_F(IntegrationRoutesTest, AFloodingGatewayIsReadOnceAndChangesNothing) {
  build_state({{"stt_provider", "whisper"}});
  const std::string original = R"({"tools":{"media":{"audio":{"enabled":false}}}})";
  orvix::testing::write_text(gateway_config(), original);
  const std::string brackets(300000, '[');
  answer("gateway-status", brackets);
  answer("channels-status", brackets);
  const Json verified = request("verify_integration", {{"toolId", "openclaw"}}).value();
  EXPECT_EQ(verified["verification"]["detail"],
            "OpenClaw gateway status could not be read. OpenClaw channel status could not be read.");
  EXPECT_EQ(verified["verification"]["ok"], false);

  // Chatter past the limit makes a command fail with a short reason, whatever its status.
  const std::string flood(integrations::kOpenClawOutputLimit + 1, 'x');
  answer("doctor", flood);
  EXPECT_EQ(request("repair_openclaw_gateway", Json::object()).error(),
            "OpenClaw repair failed. Its output was larger than 1 MiB.");
  answer("gateway-restart", flood, 1);
  EXPECT_EQ(request("restart_openclaw_gateway", Json::object()).error(),
            "OpenClaw restart failed. Its output was larger than 1 MiB.");
  EXPECT_EQ(orvix::testing::read_text(gateway_config()), original);
  EXPECT_EQ(runs(), (std::vector<std::string>{"gateway status --json", "channels status --probe --json",
                                               "doctor --repair --yes --non-interactive", "gateway restart"}));
}

TEST_F(IntegrationRoutesTest, TheDispatcherLeavesTheseRequestsToTheRouter) {
  build_state({{"stt_provider", "whisper"}});
  auto guard = state_.controller->lock();
  ASSERT_TRUE(guard);
  auto reply = (*guard)->dispatch(CoreRequest::parse("get_openclaw_integration_status", Json::object()).value());
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), controller::kIntegrationRequestsElsewhere);
}

}  // namespace
}  // namespace orvix::core
