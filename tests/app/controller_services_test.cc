// The controller services start-up relies on: onboarding and its latch, the hotkey listener sync,
// the Qwen capture and warm-up hand-over, launch at login, the audio input lines, the dev-tools
// gate and questions asked on the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/audio_capture.h"
#include "core/controller/controller.h"
#include "core/controller/controller_fixture.h"
#include "core/controller/dictation.h"
#include "core/controller/services.h"
#include "platform/headless/headless_platform.h"

namespace orvix::core::controller::testing {
namespace {

using base::Json;
using platform::Permission;
using platform::PermissionStatus;

class ControllerServicesTest : public ControllerFixture {
 protected:
  // Makes the Whisper provider ready through the environment: a program and a model file.
  void make_whisper_ready() {
    const auto model = home_.path() / "model.bin";
    orvix::testing::write_text(model, "model");
    envs_.push_back(std::make_unique<ScopedEnv>("ORVIX_STT_PROVIDER", "whisper"));
    envs_.push_back(std::make_unique<ScopedEnv>("ORVIX_WHISPER_BIN", "/bin/true"));
    envs_.push_back(std::make_unique<ScopedEnv>("ORVIX_WHISPER_MODEL_PATH", model.string()));
  }
  void set_permission(Permission permission, PermissionStatus status) {
    backends_.permissions->set_status(permission, status);
  }
  size_t log_count(const std::string& text) const {
    const std::string log = log_text();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  std::vector<std::unique_ptr<ScopedEnv>> envs_;
};

// --- Onboarding ---

TEST_F(ControllerServicesTest, TheFourFactsCompleteOnboardingAndTheLatchNeverOpensAgain) {
  make_whisper_ready();
  CoreController c = build();
  const OnboardingStatusSnapshot first = c.sync_onboarding_completion();
  EXPECT_EQ(first, (OnboardingStatusSnapshot{"whisper", std::nullopt, true, true, true, true, true}));
  EXPECT_TRUE(c.settings.snapshot().onboarding_completed);
  EXPECT_TRUE(orvix::testing::read_text(settings_path()).find("\"onboarding_completed\": true") != std::string::npos);

  // A permission revoked later does not undo it.
  set_permission(Permission::microphone, PermissionStatus::denied);
  const OnboardingStatusSnapshot later = c.sync_onboarding_completion();
  EXPECT_FALSE(later.microphone_authorized);
  EXPECT_TRUE(later.completed);
  EXPECT_TRUE(c.settings.snapshot().onboarding_completed);
}

TEST_F(ControllerServicesTest, AProviderThatIsNotReadyKeepsOnboardingOpenAndThePayloadSaysSo) {
  CoreController c = build();
  const Json payload = c.onboarding_status_payload();
  EXPECT_EQ(payload, (Json{{"completed", false},
                           {"pendingUpdateVersion", nullptr},
                           {"permissions", {{"accessibility", true}, {"inputMonitoring", true}, {"microphone", true}}},
                           {"sttProvider", "whisper"},  // the default where Qwen cannot run
                           {"whisperReady", false}}));
  EXPECT_EQ(base::to_compact_json(payload).find("\"completed\""), 1u);  // keys in ascending order
  EXPECT_FALSE(c.settings.snapshot().onboarding_completed);
  // Nothing is logged by the snapshot itself.
  const std::string before = log_text();
  (void)c.onboarding_status_snapshot();
  EXPECT_EQ(log_text(), before);
}

TEST_F(ControllerServicesTest, ThePayloadCarriesThePendingUpdateVersion) {
  CoreController c = build(R"({"pending_update_version": "9.9.9"})");
  EXPECT_EQ(c.onboarding_status_payload()["pendingUpdateVersion"], "9.9.9");
}

// --- Hotkey listener ---

TEST_F(ControllerServicesTest, TheListenerRunsOnlyWithAnEnabledHotkeyInputMonitoringAndSetupOrItsFacts) {
  struct Case {
    const char* name;
    const char* settings;
    bool input_monitoring;
    bool runs;
  };
  const char* both_off = R"({"onboarding_completed": true, "hotkeys": {"hold_enabled": false, "hold_binding": null,
      "toggle_enabled": false, "toggle_binding": null}})";
  for (const Case& c : {Case{"both hotkeys disabled", both_off, true, false},
                        Case{"setup complete, input monitoring revoked", R"({"onboarding_completed": true})", false, false},
                        Case{"setup complete, input monitoring allowed", R"({"onboarding_completed": true})", true, true},
                        Case{"setup incomplete, provider not ready", R"({"onboarding_completed": false})", true, false}}) {
    set_permission(Permission::input_monitoring,
                   c.input_monitoring ? PermissionStatus::authorized : PermissionStatus::denied);
    CoreController controller = build(std::string(c.settings));
    controller.hotkeys.start();  // from an earlier run: the sync must stop it when it should not run
    controller.sync_hotkey_listener_state();
    EXPECT_EQ(controller.hotkeys.status_snapshot().enabled, c.runs) << c.name;
  }
}

TEST_F(ControllerServicesTest, SetupCompleteNeedsNoMicrophoneOrAccessibility) {
  set_permission(Permission::microphone, PermissionStatus::denied);
  set_permission(Permission::accessibility, PermissionStatus::denied);
  CoreController c = build(R"({"onboarding_completed": true})");
  c.sync_hotkey_listener_state();
  EXPECT_TRUE(c.hotkeys.status_snapshot().enabled);
}

TEST_F(ControllerServicesTest, AListenerWhoseTapEndedIsLoggedAsDegradedAndStartedAgain) {
  CoreController c = build(R"({"onboarding_completed": true})");
  c.sync_hotkey_listener_state();
  ASSERT_TRUE(backends_.key_tap->wait_until_grabbing(5s));
  ASSERT_TRUE(c.hotkeys.status_snapshot().healthy);
  EXPECT_EQ(log_count("hotkey listener"), 0u);

  // The tap ends without an error: still enabled, but no listener is left.
  ASSERT_TRUE(backends_.key_tap->end_grab());
  ASSERT_TRUE(eventually([&] { return !c.hotkeys.status_snapshot().listener_started; }));
  c.sync_hotkey_listener_state();
  EXPECT_EQ(log_count("hotkey listener degraded: started=false last_error=none\n"), 1u);
  // The start made the new listener, so the repair after it had nothing left to do.
  EXPECT_EQ(log_count("hotkey listener restart requested\n"), 0u);
  ASSERT_TRUE(backends_.key_tap->wait_until_grabbing(5s));
  EXPECT_EQ(backends_.key_tap->grab_attempts(), 2);
}

TEST_F(ControllerServicesTest, AListenerThatCannotGrabIsLoggedWithItsError) {
  backends_.key_tap->set_grab_error("input monitoring is off");
  CoreController c = build(R"({"onboarding_completed": true})");
  c.sync_hotkey_listener_state();
  ASSERT_TRUE(eventually([&] { return c.hotkeys.status_snapshot().last_error.has_value(); }));
  c.sync_hotkey_listener_state();
  EXPECT_EQ(log_count("hotkey listener degraded: started=true last_error=Hotkey listener error: input monitoring is "
                      "off\n"),
            1u);
  EXPECT_GE(log_count("hotkey listener restart requested\n"), 1u);
  c.hotkeys.stop();
}

// --- Qwen always-armed capture ---

TEST_F(ControllerServicesTest, QwenArmedCaptureIsGatedUntilSetupCompletes) {
  CoreController c = build(R"({"stt_provider": "qwen", "qwen_always_armed_capture": true})");
  const size_t at_start = log_count("qwen: always armed gated");
  c.sync_qwen_capture_mode();
  c.sync_qwen_capture_mode();
  EXPECT_EQ(log_count("qwen: always armed gated microphone_authorized=true onboarding_completed=false\n"),
            at_start + 2);
  EXPECT_FALSE(c.qwen.always_armed());
}

TEST_F(ControllerServicesTest, QwenArmedCaptureArmsWithSetupAndMicrophone) {
  CoreController c = build(R"({"stt_provider": "qwen", "qwen_always_armed_capture": true, "onboarding_completed": true})");
  c.sync_qwen_capture_mode();
  EXPECT_TRUE(c.qwen.always_armed());
  set_permission(Permission::microphone, PermissionStatus::denied);
  c.sync_qwen_capture_mode();
  EXPECT_FALSE(c.qwen.always_armed());
  EXPECT_NE(log_text().find("microphone_authorized=false onboarding_completed=true"), std::string::npos);
}

TEST_F(ControllerServicesTest, WhisperWithArmedCaptureOnLogsNothingAndDisarms) {
  CoreController c = build(R"({"stt_provider": "qwen", "qwen_always_armed_capture": true, "onboarding_completed": true})");
  c.sync_qwen_capture_mode();
  ASSERT_TRUE(c.qwen.always_armed());
  ScopedEnv provider("ORVIX_STT_PROVIDER", "whisper");
  const size_t gated = log_count("qwen: always armed gated");
  c.sync_qwen_capture_mode();
  EXPECT_FALSE(c.qwen.always_armed());
  EXPECT_EQ(log_count("qwen: always armed gated"), gated);
}

// --- Qwen warm-up hand-over ---

class WarmupTest : public ControllerServicesTest {
 protected:
  void SetUp() override {
    shared_ = build_shared(R"({"stt_provider": "qwen"})");
    CoreController::configure_qwen_warmup(shared_);
  }
  void set_pending(DictationSessionSource source) {
    auto guard = shared_->lock().value();
    **guard->pending_start->lock() = PendingDictationStart{source, settings::SttProvider::Qwen};
  }
  void finish_warmup() { shared_->lock_ignoring_poison()->qwen.prewarm_with_reason("test"); }
  bool pending_empty() {
    auto guard = shared_->lock().value();
    return !guard->pending_start->lock().value()->has_value();
  }
  size_t warmup_events() const { return events_of("dictation_warmup").size(); }

  SharedController shared_;
};

TEST_F(WarmupTest, TheEndOfTheWarmUpStartsThePendingDictationOfTheSameProvider) {
  set_pending(DictationSessionSource::HotkeyHold);
  finish_warmup();
  ASSERT_TRUE(eventually([&] { return log_count("dictation warmup: auto-start source=hotkey_hold provider=qwen\n") == 1; }));
  EXPECT_TRUE(pending_empty());
  ASSERT_TRUE(eventually([&] { return warmup_events() == 1; }));
  EXPECT_EQ(events_of("dictation_warmup").front()["active"], false);
  // The Qwen runtime is missing, so the start reports its error and stays idle.
  EXPECT_TRUE(eventually([&] { return !events_of("error").empty(); }));
  EXPECT_EQ(shared_->lock().value()->current_state(), AppState::Idle);
}

TEST_F(WarmupTest, APendingStartForAnotherProviderIsDropped) {
  ScopedEnv provider("ORVIX_STT_PROVIDER", "whisper");
  set_pending(DictationSessionSource::HotkeyToggle);
  finish_warmup();
  ASSERT_TRUE(eventually([&] {
    return log_count("dictation warmup: dropped pending start source=hotkey_toggle provider=qwen current_provider=whisper\n") ==
           1;
  }));
  EXPECT_TRUE(pending_empty());
  EXPECT_TRUE(events_of("error").empty());
}

TEST_F(WarmupTest, ADictationAlreadyRunningConsumesThePendingStartSilently) {
  set_pending(DictationSessionSource::Manual);
  shared_->lock().value()->set_state(AppState::Listening);
  finish_warmup();
  ASSERT_TRUE(eventually([&] { return warmup_events() == 1; }));
  EXPECT_TRUE(pending_empty());
  EXPECT_EQ(log_text().find("dictation warmup:"), std::string::npos);
}

TEST_F(WarmupTest, APoisonedControllerIsSkipped) {
  set_pending(DictationSessionSource::Manual);
  try {
    auto guard = shared_->lock();
    throw std::runtime_error("poison");
  } catch (const std::runtime_error&) {
  }
  finish_warmup();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(warmup_events(), 0u);
  auto guard = shared_->lock_ignoring_poison();
  EXPECT_TRUE(guard->pending_start->lock().value()->has_value());
}

// --- Launch at login ---

TEST_F(ControllerServicesTest, TheSettingFollowsTheLoginItem) {
  backends_.login_items->set_state(true);
  CoreController c = build();
  c.sync_launch_at_login_from_os();
  EXPECT_TRUE(c.settings.snapshot().launch_at_login);
  EXPECT_EQ(log_count("launch_at_login synced to OS login-item state: true\n"), 1u);
  c.sync_launch_at_login_from_os();  // equal now: nothing written or logged
  EXPECT_EQ(log_count("launch_at_login synced"), 1u);
}

TEST_F(ControllerServicesTest, AnUnreadableLoginItemIsLoggedAndTheSettingKept) {
  backends_.login_items->set_read_failure("no session bus");
  CoreController c = build(R"({"launch_at_login": true})");
  c.sync_launch_at_login_from_os();
  EXPECT_TRUE(c.settings.snapshot().launch_at_login);
  EXPECT_EQ(log_count("launch_at_login sync failed: Failed to read Launch at login state: no session bus\n"), 1u);
}

// --- Audio inputs ---

TEST(DebugOptionalTextTest, WritesNoneOrSomeWithStringEscapes) {
  EXPECT_EQ(debug_optional_text(std::nullopt), "None");
  EXPECT_EQ(debug_optional_text(std::string("MacBook Pro Microphone")), "Some(\"MacBook Pro Microphone\")");
  EXPECT_EQ(debug_optional_text(std::string("")), "Some(\"\")");
  EXPECT_EQ(debug_optional_text(std::string("Mic \"Pro\" \\ 2")), "Some(\"Mic \\\"Pro\\\" \\\\ 2\")");
  EXPECT_EQ(debug_optional_text(std::string("a\nb\tc\rd")), "Some(\"a\\nb\\tc\\rd\")");
  EXPECT_EQ(debug_optional_text(std::string("x\x01y\x7f", 4)), "Some(\"x\\u{1}y\\u{7f}\")");
  EXPECT_EQ(debug_optional_text(std::string("nul\0", 4)), "Some(\"nul\\0\")");
  EXPECT_EQ(debug_optional_text(std::string("c1\xc2\x85")), "Some(\"c1\\u{85}\")");
  EXPECT_EQ(debug_optional_text(std::string("Caf\xc3\xa9 'mic'")), "Some(\"Caf\xc3\xa9 'mic'\")");
}

TEST_F(ControllerServicesTest, TheAudioLinesNameTheDevicesTheDefaultAndTheSelectedInput) {
  auto input = std::make_shared<platform::HeadlessAudioInput>();
  input->set_devices({platform::RawInputDevice{7, std::string("Desk \"Mic\""), 1},
                      platform::RawInputDevice{9, std::string("Headset"), 1}});
  input->set_default_input_device(7);
  audio_capture::set_audio_input(input);
  CoreController c = build();
  c.log_audio_inputs();
  EXPECT_EQ(log_count("] audio inputs: Desk \"Mic\", Headset\n"), 1u);
  EXPECT_EQ(log_count("] audio default input: Desk \"Mic\"\n"), 1u);
  EXPECT_EQ(log_count("] audio selected input: preferred=None active=Some(\"Desk \\\"Mic\\\"\") fallback=false "
                      "backend=inactive voice_processing_active=false\n"),
            1u);
  audio_capture::set_audio_input(nullptr);
}

// --- Dev-tools gate ---

TEST(DevToolsGateTest, OnlyTheDevAndPreviewIdentifiersPassByteForByte) {
  EXPECT_TRUE(ensure_dev_tools_enabled("com.orvix.app.dev").has_value());
  EXPECT_TRUE(ensure_dev_tools_enabled("com.orvix.app.preview").has_value());
  for (const char* identifier : {"com.orvix.app", "com.orvix.app.DEV", "Com.orvix.app.preview", "com.orvix.app.dev ", ""}) {
    auto gate = ensure_dev_tools_enabled(identifier);
    ASSERT_FALSE(gate.has_value()) << identifier;
    EXPECT_EQ(gate.error(), "This action is available in dev/preview builds only.");
  }
}

// --- Main-thread questions ---

TEST(MainThreadCallTest, OnTheMainThreadTheQueryRunsInlineWithoutPosting) {
  auto backends = platform::make_headless_backends();  // this thread is the main thread
  const platform::Platform app = backends.platform();
  std::thread::id ran_on;
  auto answer = run_on_main_thread_with_timeout(app, std::chrono::milliseconds(0), [&] {
    ran_on = std::this_thread::get_id();
    return 7;
  });
  EXPECT_EQ(answer, 7);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(backends.shell->pending_tasks(), 0u);
}

TEST(MainThreadCallTest, ABusyMainThreadGivesNoneAfterTheTimeoutAndTheLateQueryStillRuns) {
  auto backends = platform::make_headless_backends();
  const platform::Platform app = backends.platform();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> late_query_ran{false};
  std::thread loop([&] { backends.shell->run(); });
  ASSERT_TRUE(backends.shell->wait_until_running(std::chrono::seconds(5)));
  (void)backends.shell->post([released] { released.wait(); });  // the UI thread is busy

  auto answer = run_on_main_thread_with_timeout(app, std::chrono::milliseconds(30), [&] {
    late_query_ran = true;
    return std::string("late");
  });
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_FALSE(late_query_ran.load());

  release.set_value();
  EXPECT_TRUE(eventually([&] { return late_query_ran.load(); }));
  // An answer in time comes back.
  EXPECT_EQ(run_on_main_thread_with_timeout(app, std::chrono::seconds(5), [] { return 3; }), 3);
  backends.shell->exit(0);
  loop.join();
}

TEST(MainThreadCallTest, WithoutALoopTheWaitEndsAtOnceWithNone) {
  auto backends = platform::make_headless_backends();
  const platform::Platform app = backends.platform();
  backends.shell->exit(0);
  backends.shell->run_pending();
  std::optional<int> answer;
  std::thread([&] {
    answer = run_on_main_thread_with_timeout(app, std::chrono::seconds(30), [] { return 1; });
  }).join();
  EXPECT_EQ(answer, std::nullopt);
}

}  // namespace
}  // namespace orvix::core::controller::testing
