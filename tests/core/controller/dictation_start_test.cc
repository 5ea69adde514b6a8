// Starting a dictation through the controller: the checks that keep it idle with their errors,
// the target application with its two waits, the engine's recording, and the warm-up queue.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dictation_fixture.h"

namespace orvix::core::controller::testing {
namespace {

using base::Json;
using ::testing::HasSubstr;
using ::testing::Not;

class DictationStartTest : public DictationFixture {
 protected:
  std::vector<Json> errors() const { return events_of("error"); }

  // Occupies the main thread for `duration` and returns once it is busy.
  void keep_main_thread_busy(std::chrono::milliseconds duration) {
    auto busy = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(backends_.shell->post([busy, duration] {
      busy->store(true);
      std::this_thread::sleep_for(duration);
    }));
    ASSERT_TRUE(eventually([&] { return busy->load(); }));
  }

  void focus_editor(int32_t pid = 42) {
    backends_.workspace->set_frontmost_app(platform::RunningApp{pid, "com.example.editor", "Editor"});
    backends_.accessibility->set_focused_app_pid(pid);
  }
};

// The default engine here is Whisper's (Qwen cannot run on this system), not yet installed.
TEST_F(DictationStartTest, TheDefaultProviderSaysWhyItCannotStart) {
  CoreController c = build();
  request_start_listening(c, DictationSessionSource::Manual);
  EXPECT_EQ(c.current_state(), AppState::Idle);
  EXPECT_EQ(errors(), (std::vector<Json>{{{"message", "Whisper runtime not ready. Finish setup before dictation."},
                                          {"type", "error"}}}));
  EXPECT_EQ(pending_dictation_start(c), std::nullopt);
  EXPECT_TRUE(events_of("state").empty());
  EXPECT_TRUE(tracked("Dictation Started").empty());
}

TEST_F(DictationStartTest, AProviderThatIsNotReadyNamesItselfAndARunningInstall) {
  struct Case {
    std::string settings;
    settings::SttProvider table;
    std::string installing_model;  // empty: no install runs
    std::string message;
  };
  const std::string whisper_missing = whisper_settings(work_ / "no-whisper-cli", work_ / "no-model.bin");
  const std::string parakeet = Json{{"active_stt_model_id", std::string(settings::kDefaultParakeetModelId)}}.dump();
  const std::string qwen = Json{{"active_stt_model_id", std::string(settings::kDefaultQwenModelId)}}.dump();
  const std::vector<Case> cases = {
      {qwen, settings::SttProvider::Qwen, "", "Qwen runtime not ready. Finish setup before dictation."},
      {qwen, settings::SttProvider::Qwen, std::string(settings::kDefaultQwenModelId),
       "Qwen is still installing. Finish setup before dictation."},
      {whisper_missing, settings::SttProvider::Whisper, "", "Whisper runtime not ready. Finish setup before dictation."},
      {whisper_missing, settings::SttProvider::Whisper, "tiny", "Whisper is still installing. Finish setup before dictation."},
      // Another model's install does not count.
      {whisper_missing, settings::SttProvider::Whisper, "base", "Whisper runtime not ready. Finish setup before dictation."},
      {parakeet, settings::SttProvider::Parakeet, "", "Parakeet runtime not ready. Finish setup before dictation."},
      {parakeet, settings::SttProvider::Parakeet, std::string(settings::kDefaultParakeetModelId),
       "Parakeet is still installing. Finish setup before dictation."},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.message + " " + test_case.installing_model);
    CoreController c = build(test_case.settings);
    if (!test_case.installing_model.empty()) {
      ASSERT_TRUE(set_install_job_status(*c.install_status_for(test_case.table), test_case.installing_model, "model",
                                         0.5, std::nullopt));
    }
    const size_t before = errors().size();
    start_listening(c);
    EXPECT_EQ(c.current_state(), AppState::Idle);
    ASSERT_EQ(errors().size(), before + 1);
    EXPECT_EQ(errors().back(), (Json{{"message", test_case.message}, {"type", "error"}}));
  }
}

TEST_F(DictationStartTest, PermissionsComeFirst) {
  using platform::Permission;
  using platform::PermissionStatus;
  struct Case {
    Permission permission;
    PermissionStatus status;
    std::optional<std::string> error;  // none: the system is asked and nothing is reported
  };
  const std::vector<Case> cases = {
      {Permission::microphone, PermissionStatus::not_determined, std::nullopt},
      {Permission::microphone, PermissionStatus::restricted, "Microphone permission required."},
      {Permission::microphone, PermissionStatus::denied, "Microphone permission required."},
      {Permission::accessibility, PermissionStatus::denied, "Accessibility permission required."},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.error.value_or("not determined"));
    backends_.permissions->set_status(Permission::microphone, PermissionStatus::authorized);
    backends_.permissions->set_status(Permission::accessibility, PermissionStatus::authorized);
    backends_.permissions->set_status(test_case.permission, test_case.status);
    backends_.permissions->set_microphone_prompt_answer(platform::HeadlessPermissions::PromptAnswer::ignore);
    const size_t requests_before = backends_.permissions->requests().size();
    CoreController c = build(standin_settings());
    const size_t errors_before = errors().size();
    request_start_listening(c, DictationSessionSource::Manual);
    EXPECT_EQ(c.current_state(), AppState::Idle);
    if (test_case.error) {
      ASSERT_EQ(errors().size(), errors_before + 1);
      EXPECT_EQ(errors().back()["message"], *test_case.error);
    } else {
      EXPECT_EQ(errors().size(), errors_before);
    }
    // The system is asked on the main thread, without the start waiting for the answer.
    const bool asks = test_case.status == PermissionStatus::not_determined || test_case.permission == Permission::accessibility;
    if (asks) {
      ASSERT_TRUE(eventually([&] { return backends_.permissions->requests().size() > requests_before; }));
      EXPECT_EQ(backends_.permissions->requests().back(), test_case.permission);
    }
    EXPECT_EQ(c.whisper.meter_snapshot(), std::nullopt);
  }
}

TEST_F(DictationStartTest, AStartFromIdleListensRecordsAndKeepsItsTarget) {
  focus_editor();
  CoreController c = build(standin_settings());
  request_start_listening(c, DictationSessionSource::HotkeyToggle);
  ASSERT_EQ(c.current_state(), AppState::Listening);
  EXPECT_EQ(events_of("state"), (std::vector<Json>{{{"state", "listening"}, {"type", "state"}}}));
  EXPECT_EQ(**c.session_source->lock(), DictationSessionSource::HotkeyToggle);
  EXPECT_EQ(c.captured_target, (FrontmostApp{42, "com.example.editor", "Editor"}));
  EXPECT_EQ(c.captured_target_resolution, "ax_fallback");
  EXPECT_TRUE(log_has(
      R"(dictation target: pid=42 bundle=Some("com.example.editor") name=Some("Editor") source=ax_fallback)"));
  EXPECT_THAT(log_text(), Not(HasSubstr("dictation target: unknown")));
  // The analytics key filter keeps "live_transcription_enabled" (it holds "transcript") out.
  EXPECT_EQ(tracked("Dictation Started"), (std::vector<analytics::PropertyMap>{{{"state", "listening"}}}));
  EXPECT_EQ(**c.live_session->lock(), nullptr);

  // The engine records the microphone, and the meter counts what it hears.
  speak(0.5f, 5);
  const auto meter = c.whisper.meter_snapshot();
  ASSERT_TRUE(meter.has_value());
  EXPECT_FLOAT_EQ(meter->second, 0.5f);
  ASSERT_TRUE(eventually([&] { return c.activity->snapshot().session_peak > 0.4f; }));
  c.cancel_active_engine(c.app);
}

TEST_F(DictationStartTest, WithoutAFocusedApplicationTheStartGoesOnWithoutATarget) {
  CoreController c = build(standin_settings());
  start_listening(c);
  EXPECT_EQ(c.current_state(), AppState::Listening);
  EXPECT_EQ(c.captured_target, std::nullopt);
  EXPECT_EQ(c.captured_target_resolution, "unresolved");
  EXPECT_TRUE(log_has("dictation target: unknown (frontmost app unavailable; source=unresolved)"));
  EXPECT_TRUE(log_has("dictation target: unknown (source=unresolved)"));
  c.cancel_active_engine(c.app);
}

TEST_F(DictationStartTest, BothTargetWaitsTimingOutStillStartANormalRecording) {
  ScopedEnv experiment("ORVIX_LIVE_DICTATION_EXPERIMENT", "1");
  focus_editor();
  CoreController c = build(standin_settings({{"live_transcription_enabled", true}}));
  keep_main_thread_busy(c.timings.target_query + c.timings.target_query_retry + std::chrono::milliseconds(500));
  start_listening(c);
  EXPECT_EQ(c.current_state(), AppState::Listening);
  EXPECT_EQ(c.captured_target, std::nullopt);
  EXPECT_EQ(c.captured_target_resolution, "timeout");
  const std::string log = log_text();
  const size_t retry = log.find("dictation target: frontmost query timed out after 200ms; retrying with 800ms");
  const size_t gave_up = log.find("dictation target: unknown (frontmost query timed out)");
  const size_t label = log.find("dictation target: unknown (source=timeout)");
  ASSERT_NE(retry, std::string::npos) << log;
  ASSERT_NE(gave_up, std::string::npos) << log;
  ASSERT_NE(label, std::string::npos) << log;
  EXPECT_LT(retry, gave_up);
  EXPECT_LT(gave_up, label);
  EXPECT_EQ(tracked("Dictation Started").size(), 1u);
  EXPECT_EQ(**c.live_session->lock(), nullptr);
  EXPECT_TRUE(c.whisper.meter_snapshot().has_value());
  c.cancel_active_engine(c.app);
}

TEST_F(DictationStartTest, ADiagnosticsCaptureAsksForNoTarget) {
  focus_editor();
  CoreController c = build(standin_settings());
  c.capture_to_diagnostics = true;
  start_listening(c);
  EXPECT_EQ(c.current_state(), AppState::Listening);
  EXPECT_EQ(c.captured_target, std::nullopt);
  EXPECT_EQ(c.captured_target_resolution, "diagnostics");
  EXPECT_THAT(log_text(), Not(HasSubstr("dictation target:")));
  c.cancel_active_engine(c.app);
}

TEST_F(DictationStartTest, AnEngineThatCannotStartEndsIdleWithItsMessageCodeAndCategory) {
  struct Case {
    bool stale_model;  // the engine still has a model path that is gone
    std::string message;
    std::optional<std::string> code;
    std::string category;
  };
  const std::vector<Case> cases = {
      {true, "Whisper model not found (expected ggml-tiny.bin).", "whisper_missing_model", "model"},
      {false, "Audio input busy", std::nullopt, "audio"},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.message);
    orvix::testing::write_text(work_ / "model.bin", "model bytes");
    const auto model = test_case.stale_model ? work_ / "gone.bin" : work_ / "model.bin";
    CoreController c = build(whisper_settings(orvix::testing::whisper_standin(), model));
    // The settings say the model is there; the engine was configured before it moved.
    (void)c.settings.update([&](settings::AppSettings& s) { s.whisper_model_path = (work_ / "model.bin").string(); });
    // A capture tries the voice-processing input on the device, then on the default, then the plain one.
    if (!test_case.stale_model) backends_.audio_input->fail_next_opens(3, test_case.message);
    const size_t states_before = events_of("state").size();
    const size_t errors_before = errors().size();
    start_listening(c);
    EXPECT_EQ(c.current_state(), AppState::Idle);
    const auto states = events_of("state");
    ASSERT_EQ(states.size(), states_before + 2);
    EXPECT_EQ(states[states_before]["state"], "listening");
    EXPECT_EQ(states[states_before + 1]["state"], "idle");
    ASSERT_EQ(errors().size(), errors_before + 1);
    Json expected{{"message", test_case.message}, {"type", "error"}};
    if (test_case.code) expected["code"] = *test_case.code;
    EXPECT_EQ(errors().back(), expected);
    EXPECT_EQ(tracked("Dictation Error", sinks_.size() - 1),
              (std::vector<analytics::PropertyMap>{{{"error_category", test_case.category}}}));
    EXPECT_TRUE(tracked("Dictation Started", sinks_.size() - 1).empty());
  }
}

TEST(DictationErrorPropsTest, TheFirstMatchingWordDecides) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Microphone permission required.", "permission"},
      {"Request TIMEOUT while waiting", "timeout"},
      {"Audio input busy", "audio"},
      {"microphone unplugged", "audio"},
      {"Injection failed (pid 3): refused", "injection"},
      {"Qwen runtime not found. Install Qwen from the Models screen.", "model"},
      {"Whisper process failed: x", "model"},
      {"parakeet crashed", "model"},
      {"Dictation timed out while processing.", "unknown"},
      {"", "unknown"},
  };
  for (const auto& [message, category] : cases) {
    EXPECT_EQ(dictation_error_props(message), (analytics::PropertyMap{{"error_category", category}})) << message;
  }
}

// --- The warm-up queue ---

class DictationWarmupTest : public DictationStartTest {
 protected:
  // Qwen chosen by the user: no default picks it where its runtime cannot run.
  static constexpr const char* kQwenActive = R"({"active_stt_model_id": "mlx-community/Qwen3-ASR-1.7B-8bit"})";

  static Json warmup(bool active, const std::string& source) {
    return Json{{"active", active},
                {"autoStart", active},
                {"message", active ? "Warming up Qwen3 ASR (MLX)…" : ""},
                {"provider", "qwen"},
                {"source", source},
                {"type", "dictation_warmup"}};
  }
};

TEST_F(DictationWarmupTest, AQwenStartWaitsForTheWarmUpAndASecondOneReplacesTheFirst) {
  CoreController c = build(kQwenActive);
  c.qwen.set_runtime_ready(true);
  request_start_listening(c, DictationSessionSource::HotkeyToggle);
  EXPECT_EQ(c.current_state(), AppState::Idle);
  EXPECT_EQ(pending_dictation_start(c), DictationSessionSource::HotkeyToggle);
  EXPECT_EQ(events_of("dictation_warmup"), (std::vector<Json>{warmup(true, "hotkey_toggle")}));
  EXPECT_TRUE(log_has("dictation warmup: queued source=hotkey_toggle provider=qwen"));
  EXPECT_TRUE(eventually([&] { return hud_calls("show") >= 1; }));
  ASSERT_TRUE(eventually([&] { return log_has("qwen: prewarm failed reason=dictation_start"); }));
  EXPECT_TRUE(errors().empty());

  request_start_listening(c, DictationSessionSource::Manual);
  EXPECT_EQ(pending_dictation_start(c), DictationSessionSource::Manual);
  EXPECT_EQ(take_pending_dictation_start(*c.pending_start),
            (PendingDictationStart{DictationSessionSource::Manual, settings::SttProvider::Qwen}));
  EXPECT_EQ(events_of("dictation_warmup"),
            (std::vector<Json>{warmup(true, "hotkey_toggle"), warmup(true, "manual")}));
  EXPECT_EQ(**c.session_source->lock(), DictationSessionSource::Manual);
}

TEST_F(DictationWarmupTest, ACancelDropsTheQueuedStartAndHidesTheHud) {
  struct Case {
    std::string reason;
    std::function<void(CoreController&)> cancel;
  };
  const std::vector<Case> cases = {
      {"toggle_request", [](CoreController& c) { toggle_listening(c); }},
      {"stop_request", [](CoreController& c) { stop_listening(c); }},
      {"hold_release", [](CoreController& c) { cancel_pending_dictation_start(c, "hold_release"); }},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.reason);
    CoreController c = build(kQwenActive);
    c.qwen.set_runtime_ready(true);
    request_start_listening(c, DictationSessionSource::Manual);
    ASSERT_EQ(pending_dictation_start(c), DictationSessionSource::Manual);
    const size_t hides = hud_calls("hide");
    test_case.cancel(c);
    EXPECT_EQ(pending_dictation_start(c), std::nullopt);
    EXPECT_EQ(c.current_state(), AppState::Idle);
    EXPECT_TRUE(log_has("dictation warmup: cancelled source=manual provider=qwen reason=" + test_case.reason));
    EXPECT_EQ(events_of("dictation_warmup").back(), warmup(false, "manual"));
    EXPECT_TRUE(eventually([&] { return hud_calls("hide") > hides; }));
  }
  // Nothing queued: a cancel does nothing at all.
  CoreController c = build();
  const size_t warmups = events_of("dictation_warmup").size();
  cancel_pending_dictation_start(c, "toggle_hotkey");
  EXPECT_EQ(events_of("dictation_warmup").size(), warmups);
}

TEST_F(DictationWarmupTest, TheEndOfTheWarmUpDropsAStartWhoseProviderChangedMeanwhile) {
  SharedController shared = build_shared(kQwenActive);
  CoreController::configure_qwen_warmup(shared);
  {
    auto held = shared->lock();
    CoreController& c = **held;
    c.qwen.set_runtime_ready(true);
    request_start_listening(c, DictationSessionSource::Manual);
    ASSERT_EQ(pending_dictation_start(c), DictationSessionSource::Manual);
    // The warm-up ends while the controller is busy; the user picks Whisper before it can act.
    (void)c.settings.update([](settings::AppSettings& s) { s.active_stt_model_id = "tiny"; });
  }
  ASSERT_TRUE(eventually([&] {
    return log_has("dictation warmup: dropped pending start source=manual provider=qwen current_provider=whisper");
  }));
  auto held = shared->lock();
  EXPECT_EQ(pending_dictation_start(**held), std::nullopt);
  EXPECT_EQ((**held).current_state(), AppState::Idle);
  EXPECT_EQ(events_of("dictation_warmup"), (std::vector<Json>{warmup(true, "manual"), warmup(false, "manual")}));
  EXPECT_TRUE(events_of("state").empty());
}

TEST_F(DictationWarmupTest, TheEndOfTheWarmUpStartsTheQueuedDictation) {
  SharedController shared = build_shared(kQwenActive);
  CoreController::configure_qwen_warmup(shared);
  {
    auto held = shared->lock();
    (**held).qwen.set_runtime_ready(true);
    request_start_listening(**held, DictationSessionSource::HotkeyToggle);
  }
  ASSERT_TRUE(eventually([&] { return log_has("dictation warmup: auto-start source=hotkey_toggle provider=qwen"); }));
  // The start goes as far as the engine, whose worker has no interpreter to run.
  ASSERT_TRUE(eventually([&] { return !errors().empty(); }));
  EXPECT_EQ(errors().back(), (Json{{"code", "qwen_missing_binary"},
                                   {"message", speech::kQwenRuntimeNotFound},
                                   {"type", "error"}}));
  auto held = shared->lock();
  EXPECT_EQ((**held).current_state(), AppState::Idle);
  EXPECT_EQ(tracked("Dictation Error"), (std::vector<analytics::PropertyMap>{{{"error_category", "model"}}}));
}

}  // namespace
}  // namespace orvix::core::controller::testing
