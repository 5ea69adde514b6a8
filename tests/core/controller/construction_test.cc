#include <gtest/gtest.h>

#include <algorithm>

#include "base/json_text.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "controller_fixture.h"

namespace orvix::core::controller::testing {
namespace {

using analytics::RecordingAnalyticsSink;
using Call = RecordingAnalyticsSink::Call;

class ControllerConstructionTest : public ControllerFixture {
 protected:
  std::optional<std::string> stored_device_id() {
    auto parsed = base::parse_json_strict(orvix::testing::read_text(settings_path()));
    EXPECT_TRUE(parsed) << parsed.error();
    const auto& value = (*parsed)["analytics_device_id"];
    if (value.is_null()) return std::nullopt;
    return value.get<std::string>();
  }
};

TEST_F(ControllerConstructionTest, TheAnalyticsDeviceIdIsCreatedOnceAndKeptAcrossConstructions) {
  set_identifier("com.orvix.app");
  ASSERT_FALSE(std::filesystem::exists(settings_path()));
  std::string first_id;
  {
    CoreController first = build();
    const auto stored = stored_device_id();
    ASSERT_TRUE(stored);
    first_id = *stored;
    EXPECT_TRUE(base::is_uuid_text(first_id));
    EXPECT_EQ(first_id, base::ascii_lower(first_id));
    EXPECT_EQ(first_id[14], '4');  // version 4
    EXPECT_EQ(first.analytics_device_id, first_id);
  }
  EXPECT_EQ(sink(0)->calls(), (std::vector<Call>{{"set_device_id", {first_id}, {}},
                                                  {"set_os", {"linux"}, {}},
                                                  {"set_runtime_channel", {"prod"}, {}},
                                                  {"set_user_id", {""}, {}}}));

  const std::string text_before = orvix::testing::read_text(settings_path());
  const auto written_before = std::filesystem::last_write_time(settings_path());
  CoreController second = build();
  EXPECT_EQ(second.analytics_device_id, first_id);
  EXPECT_EQ(orvix::testing::read_text(settings_path()), text_before);
  EXPECT_EQ(std::filesystem::last_write_time(settings_path()), written_before);
  EXPECT_EQ(sink(1)->calls().front(), (Call{"set_device_id", {first_id}, {}}));
}

TEST_F(ControllerConstructionTest, ABlankStoredDeviceIdIsReplacedAndOneWithBlanksAroundTextIsKeptAsStored) {
  CoreController blank = build(R"({"analytics_device_id": "   "})");
  EXPECT_TRUE(base::is_uuid_text(blank.analytics_device_id));
  EXPECT_EQ(stored_device_id(), blank.analytics_device_id);

  const std::string padded = R"({"analytics_device_id": " device-7 "})";
  CoreController kept = build(padded);
  EXPECT_EQ(kept.analytics_device_id, " device-7 ");
  EXPECT_EQ(orvix::testing::read_text(settings_path()), padded);  // not rewritten
}

TEST_F(ControllerConstructionTest, ASettingsSaveRefusedForAnUnkeptUnreadableFileIsLoggedInTheControllersLog) {
  std::filesystem::create_directories(home_.path() / "settings.json.bad");
  // The device id written at construction is the first save; it is refused, so the settings stay
  // as the file makes them, and the controller keeps the id for this run.
  CoreController c = build("{ not json");
  EXPECT_EQ(orvix::testing::read_text(settings_path()), "{ not json");
  EXPECT_EQ(c.settings.snapshot().analytics.analytics_device_id, std::nullopt);
  EXPECT_FALSE(c.analytics_device_id.empty());
  EXPECT_NE(log_text().find("settings: save failed: the unreadable file could not be kept aside"), std::string::npos)
      << log_text();
}

TEST_F(ControllerConstructionTest, TheRuntimeChannelFollowsTheIdentifierByteForByte) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"com.orvix.app", "prod"},
      {"com.orvix.app.dev", "dev"},
      {"com.orvix.app.preview", "preview"},
      {"com.orvix.app.DEV", "prod"},
  };
  for (const auto& [identifier, channel] : cases) EXPECT_EQ(runtime_channel(identifier), channel) << identifier;
  set_identifier("com.orvix.app.dev");
  CoreController c = build();
  const auto calls = sink(0)->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), Call{"set_runtime_channel", {"dev"}, {}}), calls.end());
}

TEST_F(ControllerConstructionTest, TheDefaultSinkIsTheServiceSinkDisabledByABlankToken) {
  for (const auto& [token, enabled] : std::vector<std::pair<std::string, bool>>{
           {"", false}, {"   ", false}, {"0123456789abcdef0123456789abcdef", true}}) {
    ControllerOptions options;
    options.timings = short_timings();
    options.analytics_project_token = token;
    CoreController c = CoreController::create(app(), settings::SettingsStore::load_from(settings_path()),
                                              EventEmitterHandle(app()), diagnostics::DiagnosticsLogger{log_path(), false},
                                              std::make_shared<EngineEventChannel>(), options);
    auto service = std::dynamic_pointer_cast<analytics::MixpanelAnalyticsSink>(c.analytics);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->enabled(), enabled) << "'" << token << "'";
    EXPECT_EQ(service->device_id(), c.analytics_device_id);
    EXPECT_EQ(service->os(), "linux");
    EXPECT_EQ(service->runtime_channel(), std::string(runtime_channel(app_identifier(app()))));
    EXPECT_EQ(service->user_id(), std::nullopt);
  }
}

TEST_F(ControllerConstructionTest, EnginesUseTheEffectiveSettingsWhichAreNeverWrittenBack) {
  ScopedEnv bin("ORVIX_WHISPER_BIN", "/bin/true");
  CoreController c = build();
  EXPECT_EQ(c.whisper.config_snapshot().binary_path, "/bin/true");
  EXPECT_EQ(c.settings.snapshot().whisper_binary_path, std::nullopt);
  auto parsed = base::parse_json_strict(orvix::testing::read_text(settings_path()));
  ASSERT_TRUE(parsed);
  EXPECT_TRUE((*parsed)["whisper_binary_path"].is_null());
}

TEST_F(ControllerConstructionTest, TheResourcesFolderIsTheInnerResourcesFolderWhenItExists) {
  {
    CoreController c = build();
    EXPECT_EQ(c.resources_dir, resources_root());
  }
  std::filesystem::create_directories(resources_root() / "resources");
  CoreController c = build();
  EXPECT_EQ(c.resources_dir, resources_root() / "resources");

  EXPECT_EQ(bundle_resource_directory(std::filesystem::path("/opt/Orvix.app/Contents/MacOS/orvix")),
            std::filesystem::path("/opt/Orvix.app/Contents/Resources"));
  EXPECT_EQ(bundle_resource_directory(std::nullopt), std::nullopt);
}

TEST_F(ControllerConstructionTest, ANewControllerIsIdleWithEveryMemberAtItsInitialValue) {
  CoreController c = build();
  EXPECT_EQ(c.current_state(), AppState::Idle);
  EXPECT_EQ(**c.session_source->lock(), DictationSessionSource::Manual);
  EXPECT_EQ(**c.pending_start->lock(), std::nullopt);
  EXPECT_EQ(c.activity->snapshot(), speech::activity_gate::DictationActivity{});
  EXPECT_EQ(**c.last_activity->lock(), std::nullopt);
  EXPECT_EQ(**c.live_session->lock(), nullptr);
  EXPECT_EQ(c.hud_generation->load(), 0u);
  EXPECT_EQ(c.meter_generation->load(), 0u);
  EXPECT_EQ(c.watchdog_generation->load(), 0u);
  EXPECT_EQ(c.preview_generation->load(), 0u);
  EXPECT_FALSE(c.hud_preview_active->load());
  EXPECT_FALSE(c.hud_arming->load());
  EXPECT_FALSE(c.low_audio_skipped->load());
  EXPECT_EQ(c.captured_target, std::nullopt);
  EXPECT_EQ(c.captured_target_resolution, "unresolved");
  EXPECT_FALSE(c.capture_to_diagnostics);
  EXPECT_FALSE(c.mic_monitor_running);
  EXPECT_FALSE(c.live_insertion_active);
  EXPECT_FALSE(c.mic_monitor.has_value());
  EXPECT_EQ(**c.openclaw_status->lock(), std::nullopt);
  EXPECT_EQ(diagnostics::copy_recorder(*c.recorder), diagnostics::DiagnosticsRecorder{});
  EXPECT_EQ((**c.history->lock()).path(), home_.path() / "Library/Application Support/Orvix" / "transcription_history.json");
  EXPECT_FALSE(c.hotkeys.status_snapshot().enabled);
  EXPECT_EQ(c.hotkeys.hold_binding(), std::nullopt);
  // Construction writes no log line.
  EXPECT_EQ(log_text(), "");
}

class ControllerStartTest : public ControllerFixture {};

TEST_F(ControllerStartTest, StartLogsTheAudioInputsAndTracksTheLaunch) {
  set_identifier("com.orvix.app");
  CoreController c = build();
  c.start();
  const std::string log = log_text();
  const std::vector<std::string> expected_lines = {
      "] core start\n",
      "] audio inputs: none detected\n",
      "] audio default input: unknown\n",
      "] audio selected input: preferred=None active=None fallback=false backend=inactive "
      "voice_processing_active=false\n",
  };
  size_t at = 0;
  for (const auto& line : expected_lines) {
    const auto found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in\n" << log;
    at = found;
  }
  EXPECT_FALSE(c.qwen.always_armed());
  EXPECT_EQ(log_text().find("hud preview"), std::string::npos);

  const auto calls = sink(0)->calls();
  // No user id: the profile update sends nothing, and the launch is the one send.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[4].operation, "track");
  EXPECT_EQ(calls[4].texts, (std::vector<std::string>{c.analytics_device_id, "App Launched"}));
  // "launch_context" contains "text", which the event key filter refuses.
  EXPECT_EQ(calls[4].properties,
            (analytics::PropertyMap{{"platform", "linux"}, {"onboarding_completed", false}}));
}

// Where the Qwen runtime cannot run, a start warms it up for no settings: not for a fresh start
// (whose default engine is not Qwen), not for a Qwen the user chose, nor for one the environment
// names.
TEST_F(ControllerStartTest, NoStartWarmsUpQwenWhereItCannotRun) {
  static_assert(!settings::kQwenRuntimeRunsHere);
  struct Case {
    const char* name;
    std::optional<std::string> settings;
    std::optional<std::string> override_provider;
  };
  const Case cases[] = {
      {"a fresh start", std::nullopt, std::nullopt},
      {"a start whose file names no model", R"({"stt_provider": "whisper", "onboarding_completed": true})",
       std::nullopt},
      {"Qwen chosen", R"({"active_stt_model_id": "mlx-community/Qwen3-ASR-1.7B-8bit", "onboarding_completed": true})",
       std::nullopt},
      {"Qwen named by the environment", R"({"stt_provider": "whisper", "active_stt_model_id": "large-v3-turbo"})",
       "qwen"},
  };
  int probes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv provider("ORVIX_STT_PROVIDER", c.override_provider);
    const size_t from = log_text().size();
    CoreController controller = build(c.settings);
    controller.start();
    // A warm-up of its own, waited for: one the start had begun would have been logged first.
    const std::string probe = "reason=probe" + std::to_string(++probes) + " ";
    controller.qwen.prewarm_with_reason(probe.substr(7, probe.size() - 8));
    ASSERT_TRUE(eventually([&] { return log_text().find(probe, from) != std::string::npos; }));
    ASSERT_TRUE(eventually([&] { return controller.qwen.pending_prewarms() == 0; }));
    const std::string log = log_text().substr(from);
    EXPECT_EQ(log.find("reason=app_start"), std::string::npos) << log;
    EXPECT_EQ(log.find("reason=settings_reload"), std::string::npos) << log;
  }
}

TEST_F(ControllerStartTest, TheHudPreviewAutoStartsOnlyInDevAndPreviewBuilds) {
  struct Case {
    std::string identifier;
    std::string mode;
    std::optional<std::string> line;
  };
  const std::vector<Case> cases = {
      {"com.orvix.app", "demo", std::nullopt},
      {"com.orvix.app.dev", " Demo ", "hud preview: auto-start Demo\n"},
      {"com.orvix.app.preview", "blink", "hud preview: auto-start failed (Invalid hud preview mode)\n"},
      {"com.orvix.app.dev", "   ", std::nullopt},
  };
  for (const auto& test_case : cases) {
    TempDir scratch;
    platform::HeadlessBackends backends = platform::make_headless_backends();
    backends.shell->manage(context_with_identifier(test_case.identifier));
    ScopedEnv mode("ORVIX_HUD_PREVIEW_MODE", test_case.mode);
    const auto log = scratch.path() / "orvix.log";
    ControllerOptions options;
    options.timings = short_timings();
    options.analytics_project_token = "";
    CoreController c = CoreController::create(backends.platform(),
                                              settings::SettingsStore::load_from(scratch.path() / "settings.json"),
                                              EventEmitterHandle(backends.platform()),
                                              diagnostics::DiagnosticsLogger{log, false},
                                              std::make_shared<EngineEventChannel>(), options);
    std::thread loop([shell = backends.shell] { shell->run(); });
    c.start();
    const std::string text = orvix::testing::read_text(log);
    if (test_case.line) {
      EXPECT_NE(text.find("] " + *test_case.line), std::string::npos) << test_case.identifier << text;
    } else {
      EXPECT_EQ(text.find("hud preview: auto-start"), std::string::npos) << test_case.identifier;
    }
    if (test_case.line && test_case.line->find("Demo") != std::string::npos) {
      EXPECT_TRUE(c.hud_preview_active->load());
      EXPECT_EQ(c.current_state(), AppState::Listening);
      c.hud_preview_active->store(false);
      c.set_state(AppState::Idle);
    }
    backends.shell->exit(0);
    loop.join();
  }
}

}  // namespace
}  // namespace orvix::core::controller::testing
