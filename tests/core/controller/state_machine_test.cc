#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/tray.h"
#include "controller_fixture.h"
#include "core/audio_capture.h"
#include "core/controller/dictation.h"

namespace orvix::core::controller::testing {
namespace {

using base::Json;

// The engine whose meter and generation the tests below can set: Qwen's, chosen by the user (no
// default picks it where it cannot run).
constexpr const char* kQwenActive = R"({"active_stt_model_id": "mlx-community/Qwen3-ASR-1.7B-8bit"})";

class ControllerStateMachineTest : public ControllerFixture {};

TEST_F(ControllerStateMachineTest, IdleListeningProcessingIdleSendsOneStateEventPerChangeAndFollowsWithHudAndTray) {
  ASSERT_TRUE(backends_.tray->create(platform::TrayIconOptions{.id = app::tray::kTrayIconId}));
  auto shared = build_shared();
  {
    auto held = shared->lock();
    ASSERT_TRUE(held);
    CoreController& c = **held;
    c.set_state(AppState::Idle);  // unchanged: nothing at all
    EXPECT_TRUE(events_of("state").empty());
    EXPECT_EQ(backends_.tray->menu_updates(app::tray::kTrayIconId), 0);

    c.set_state(AppState::Listening);
    if (auto source = c.session_source->lock()) **source = DictationSessionSource::HotkeyHold;
    EXPECT_EQ(c.current_state(), AppState::Listening);
    EXPECT_FALSE(backends_.tray->icon_is_template(app::tray::kTrayIconId));
    c.set_state(AppState::Listening);  // unchanged again
    c.set_state(AppState::Processing);
    c.set_state(AppState::Idle);
    EXPECT_EQ(**c.session_source->lock(), DictationSessionSource::Manual);
  }
  std::vector<std::string> states;
  for (const auto& event : events_of("state")) {
    EXPECT_EQ(event.size(), 2u) << event.dump();
    states.push_back(event["state"]);
  }
  EXPECT_EQ(states, (std::vector<std::string>{"listening", "processing", "idle"}));

  // The tray menu was rebuilt once per change and shows the idle toggle again.
  EXPECT_EQ(backends_.tray->menu_updates(app::tray::kTrayIconId), 3);
  EXPECT_EQ(backends_.tray->menu(app::tray::kTrayIconId)->front().label, "\u25B6 Toggle Dictation");
  EXPECT_TRUE(backends_.tray->icon_is_template(app::tray::kTrayIconId));

  // The HUD was created, shown for both busy states (a hidden one only once it is sized and
  // placed), and hidden once after idle.
  ASSERT_TRUE(eventually([&] { return hud_calls("hide") == 1; }));
  EXPECT_EQ(hud_calls("show"), 2u);
  EXPECT_FALSE(hud()->visible());

  const std::string log = log_text();
  const auto listening = log.find("] state: listening\n");
  const auto processing = log.find("] state: processing\n");
  const auto idle = log.find("] state: idle\n");
  ASSERT_NE(listening, std::string::npos);
  ASSERT_NE(processing, std::string::npos);
  ASSERT_NE(idle, std::string::npos);
  EXPECT_LT(listening, processing);
  EXPECT_LT(processing, idle);
}

TEST_F(ControllerStateMachineTest, EnteringABusyStateClearsHudArmingOnceAndIdleNeverTouchesIt) {
  auto shared = build_shared();
  auto held = shared->lock();
  CoreController& c = **held;
  c.hud_arming->store(true);
  c.set_state(AppState::Idle);
  EXPECT_TRUE(c.hud_arming->load());
  EXPECT_TRUE(events_of("hud_arming").empty());

  c.set_state(AppState::Listening);
  c.set_state(AppState::Processing);
  EXPECT_FALSE(c.hud_arming->load());
  const auto events_seen = events();
  ASSERT_GE(events_seen.size(), 2u);
  EXPECT_EQ(events_seen[0], (Json{{"active", false}, {"type", "hud_arming"}}));
  EXPECT_EQ(events_seen[1], (Json{{"state", "listening"}, {"type", "state"}}));
  EXPECT_EQ(events_of("hud_arming").size(), 1u);
  c.set_state(AppState::Idle);
}

TEST_F(ControllerStateMachineTest, SettingTheCurrentStateOnlyClearsArmingOrResetsTheSource) {
  ASSERT_TRUE(backends_.tray->create(platform::TrayIconOptions{.id = app::tray::kTrayIconId}));
  auto shared = build_shared();
  auto held = shared->lock();
  CoreController& c = **held;
  c.timings.processing_watchdog = std::chrono::hours(1);  // no state change behind the test's back

  for (const AppState state : {AppState::Listening, AppState::Processing, AppState::Correcting, AppState::Idle}) {
    SCOPED_TRACE(std::string(as_str(state)));
    c.set_state(state);
    c.hud_arming->store(true);
    if (auto source = c.session_source->lock()) **source = DictationSessionSource::HotkeyToggle;

    const auto non_meter_events = [&] {
      std::vector<Json> out;
      for (auto& event : events())
        if (event.value("type", "") != "mic_level") out.push_back(event);
      return out;
    };
    const std::vector<Json> events_before = non_meter_events();
    const int menus = backends_.tray->menu_updates(app::tray::kTrayIconId);
    const int icons = backends_.tray->icon_updates(app::tray::kTrayIconId);
    const uint64_t hud = c.hud_generation->load();
    const uint64_t meter = c.meter_generation->load();
    const uint64_t watchdog = c.watchdog_generation->load();
    const auto state_lines = [&] {
      const std::string log = log_text();
      size_t count = 0;
      for (size_t at = 0; (at = log.find("] state: ", at)) != std::string::npos; ++at) ++count;
      return count;
    };
    const size_t lines = state_lines();

    c.set_state(state);

    EXPECT_EQ(c.current_state(), state);
    std::vector<Json> expected = events_before;
    const bool busy_or_listening = state != AppState::Idle;
    if (busy_or_listening) expected.push_back(Json{{"active", false}, {"type", "hud_arming"}});
    EXPECT_EQ(non_meter_events(), expected);
    EXPECT_EQ(c.hud_arming->load(), !busy_or_listening);
    EXPECT_EQ(**c.session_source->lock(),
              busy_or_listening ? DictationSessionSource::HotkeyToggle : DictationSessionSource::Manual);
    // No HUD show or hide, no meter or watchdog thread, no tray change, no recorder line.
    EXPECT_EQ(c.hud_generation->load(), hud);
    EXPECT_EQ(c.meter_generation->load(), meter);
    EXPECT_EQ(c.watchdog_generation->load(), watchdog);
    EXPECT_EQ(backends_.tray->menu_updates(app::tray::kTrayIconId), menus);
    EXPECT_EQ(backends_.tray->icon_updates(app::tray::kTrayIconId), icons);
    EXPECT_EQ(state_lines(), lines);
  }
}

TEST_F(ControllerStateMachineTest, ASecondErrorKeepsTheHudUpForTheFullDisplayTimeAfterIt) {
  auto shared = build_shared();
  const auto display = short_timings().hud_error_display;
  {
    auto held = shared->lock();
    (**held).emit_error("first failure");
  }
  std::this_thread::sleep_for(display / 2);
  const auto second = std::chrono::steady_clock::now();
  {
    auto held = shared->lock();
    (**held).emit_error("second failure");
  }
  ASSERT_TRUE(eventually([&] { return hud() && hud()->visible(); }));
  ASSERT_TRUE(eventually([&] { return !hud()->visible(); }));
  const auto hidden = std::chrono::steady_clock::now();
  // Only the newest timer may hide the HUD, a full display time after the second error.
  EXPECT_GE(hidden - second, display);
  std::this_thread::sleep_for(display);
  EXPECT_EQ(hud_calls("hide"), 1u);
  // Once for the hidden HUD of the first error (once it is sized and placed), once for the
  // visible one of the second.
  EXPECT_EQ(hud_calls("show"), 2u);
  EXPECT_EQ(events_of("error").size(), 2u);
}

// The HUD shows an error while the error's own show lasts; a later dictation that works ends
// with no error on it, though the diagnostics keep the last one.
TEST_F(ControllerStateMachineTest, AnErrorIsTheHudsMessageOnlyWhileItsShowLasts) {
  struct Case {
    std::string name;
    std::function<void(const SharedController&)> then;
  };
  const std::vector<Case> cases{
      {"a dictation that works",
       [](const SharedController& shared) {
         auto held = shared->lock();
         (**held).set_state(AppState::Listening);
         (**held).set_state(AppState::Processing);
         (**held).set_state(AppState::Idle);
       }},
      {"its display time ends", [&](const SharedController&) { ASSERT_TRUE(eventually([&] { return !hud()->visible(); })); }},
  };
  const auto error_shown = [](const SharedController& shared) {
    auto held = shared->lock();
    return (**held).build_diagnostics_snapshot(std::nullopt, std::nullopt, std::nullopt, std::nullopt).hud.error_active;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The HUD of the case before has gone.
    ASSERT_TRUE(eventually([&] { return !hud() || !hud()->visible(); }));
    auto shared = build_shared();
    (**shared->lock()).emit_error("Whisper could not transcribe the recording: whisper-cli was stopped by signal 9 (Killed).");
    ASSERT_TRUE(eventually([&] { return hud() && hud()->visible(); }));
    EXPECT_TRUE(error_shown(shared));
    c.then(shared);
    EXPECT_FALSE(error_shown(shared));
    auto held = shared->lock();
    const auto snapshot = (**held).build_diagnostics_snapshot(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(snapshot.state, "idle");
    EXPECT_EQ(snapshot.last_error,
              "Whisper could not transcribe the recording: whisper-cli was stopped by signal 9 (Killed).");
  }
}

TEST_F(ControllerStateMachineTest, ListeningAgainBeforeTheIdleHideKeepsTheHudVisible) {
  auto shared = build_shared();
  {
    auto held = shared->lock();
    CoreController& c = **held;
    c.set_state(AppState::Listening);
    c.set_state(AppState::Idle);
    c.set_state(AppState::Listening);
  }
  ASSERT_TRUE(eventually([&] { return hud() && hud()->visible(); }));
  std::this_thread::sleep_for(short_timings().hud_hide_after_idle * 4);
  EXPECT_TRUE(hud()->visible());
  EXPECT_EQ(hud_calls("hide"), 0u);
  (**shared->lock()).set_state(AppState::Idle);
}

TEST_F(ControllerStateMachineTest, ErrorPayloadCarriesTheCodeOnlyWhenTheMessageHasOne) {
  auto shared = build_shared();
  auto held = shared->lock();
  CoreController& c = **held;
  c.emit_error("Whisper model not found (expected ggml-large-v3-turbo.bin).");
  c.emit_error("Dictation timed out while processing.");
  const auto errors = events_of("error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], (Json{{"code", "whisper_missing_model"},
                             {"message", "Whisper model not found (expected ggml-large-v3-turbo.bin)."},
                             {"type", "error"}}));
  EXPECT_EQ(errors[1], (Json{{"message", "Dictation timed out while processing."}, {"type", "error"}}));
  const auto record = diagnostics::copy_recorder(*c.recorder);
  EXPECT_EQ(record.last_error, "Dictation timed out while processing.");
  EXPECT_EQ(record.last_error_code, std::nullopt);
}

TEST(ControllerErrorCodesTest, PrefixesGiveTheirCodesAfterTrimmingAndAsciiLowerCasing) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Whisper binary not found.", "whisper_missing_binary"},
      {"  \tWHISPER BINARY NOT FOUND at /usr/bin", "whisper_missing_binary"},
      {"Whisper model not found (expected ggml-base.bin).", "whisper_missing_model"},
      {"Whisper model not found", "whisper_missing_model"},
      {"Parakeet binary not found.", "parakeet_missing_binary"},
      {"Parakeet model not found.", "parakeet_missing_model"},
      {"Parakeet model is incomplete (missing tokens.txt).", "parakeet_missing_model"},
      {"Qwen runtime not found. Install Qwen from the Models screen.", "qwen_missing_binary"},
      {"\u00A0Qwen runtime not found", "qwen_missing_binary"},
      {"Error: Whisper binary not found.", std::nullopt},
      {"Whisper binary missing", std::nullopt},
      {"Dictation timed out while processing.", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [message, code] : cases) EXPECT_EQ(error_code_for_message(message), code) << message;
}

TEST(ControllerMicLevelPayloadTest, NonFiniteValuesAreWrittenAsZero) {
  EXPECT_EQ(mic_level_payload(0.5f, 0.25f), (Json{{"level", 0.5}, {"peak", 0.25}}));
  EXPECT_EQ(mic_level_payload(std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()),
            (Json{{"level", 0.0}, {"peak", 0.0}}));
}

class ControllerMeterTest : public ControllerFixture {};

TEST_F(ControllerMeterTest, ReadingsAreClampedAndNonFiniteOnesBecomeZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    speech::MeterReading reading;
    double level;
    double peak;
  };
  const std::vector<Case> cases = {
      {{nan, inf}, 0.0, 0.0},
      {{-0.5f, 1.7f}, 0.0, 1.0},
      {{0.5f, 0.75f}, 0.5, 0.75},
      {{-inf, -0.1f}, 0.0, 0.0},
  };
  auto shared = build_shared(kQwenActive);
  for (const auto& test_case : cases) {
    size_t before = events_of("mic_level").size();
    {
      auto held = shared->lock();
      (**held).qwen.set_meter_reading(test_case.reading);  // the active model is a Qwen one
      (**held).set_state(AppState::Listening);
    }
    ASSERT_TRUE(eventually([&] { return events_of("mic_level").size() > before; }));
    const Json first = events_of("mic_level")[before];
    EXPECT_EQ(first, (Json{{"level", test_case.level}, {"peak", test_case.peak}, {"type", "mic_level"}}));
    (**shared->lock()).set_state(AppState::Idle);
    std::this_thread::sleep_for(short_timings().meter_period * 5);  // the old meter has ended
  }
}

TEST_F(ControllerMeterTest, TheMeterReadsTheLiveSessionFirstAndCountsActivity) {
  auto shared = build_shared();
  backends_.audio_input->set_devices({platform::RawInputDevice{1, "Mic", 1}});
  backends_.audio_input->set_default_input_device(1);
  audio_capture::set_audio_input(backends_.audio_input);
  std::shared_ptr<LiveDictationSession> live;
  {
    auto held = shared->lock();
    CoreController& c = **held;
    auto started = LiveDictationSession::start(c.live_dictation_provider(c.settings.snapshot()), {}, c.engine_events,
                                               c.logger);
    ASSERT_TRUE(started.has_value()) << started.error();
    live = *started;
  }
  // The loudest block first, then the last block: level 0.3, session peak 0.6.
  std::vector<float> loud(320, 0.0f), softer(320, 0.0f);
  loud[10] = 0.6f;
  softer[10] = 0.3f;
  backends_.audio_input->push_samples(loud);
  backends_.audio_input->push_samples(softer);
  ASSERT_TRUE(eventually([&] { return live->meter_snapshot() == std::pair<float, float>(0.3f, 0.6f); }));
  {
    auto held = shared->lock();
    CoreController& c = **held;
    c.qwen.set_meter_reading(speech::MeterReading{0.9f, 0.9f});
    **c.live_session->lock() = live;
    c.set_state(AppState::Listening);
  }
  ASSERT_TRUE(eventually([&] { return events_of("mic_level").size() >= 3; }));
  (**shared->lock()).set_state(AppState::Idle);
  std::this_thread::sleep_for(short_timings().meter_period * 5);  // the meter notices and ends

  auto held = shared->lock();
  CoreController& c = **held;
  const auto levels = events_of("mic_level");
  for (const auto& event : levels) {
    EXPECT_DOUBLE_EQ(event["level"].get<double>(), static_cast<double>(0.3f));
    EXPECT_DOUBLE_EQ(event["peak"].get<double>(), static_cast<double>(0.6f));
  }
  const speech::activity_gate::DictationActivity values = c.activity->snapshot();
  EXPECT_EQ(values.frames, levels.size());
  EXPECT_EQ(values.active_frames, levels.size());
  EXPECT_EQ(values.longest_run, levels.size());
  EXPECT_EQ(values.current_run, levels.size());
  EXPECT_EQ(values.session_peak, 0.6f);
  EXPECT_EQ(values.last_level, 0.3f);
  EXPECT_EQ(values.last_peak, 0.6f);
  // The recorder's peak follows the largest level, not the largest peak.
  const auto record = diagnostics::copy_recorder(*c.recorder);
  EXPECT_EQ(record.mic_level, 0.3f);
  EXPECT_EQ(record.mic_peak, 0.3f);
  live->stop_capture();
  live->cleanup_without_final();
  audio_capture::set_audio_input(nullptr);
}

TEST_F(ControllerMeterTest, NoMeterRunsWhileTheHudPreviewDrivesTheHud) {
  auto shared = build_shared();
  {
    auto held = shared->lock();
    (**held).hud_preview_active->store(true);
    (**held).set_state(AppState::Listening);
  }
  std::this_thread::sleep_for(short_timings().meter_period * 10);
  EXPECT_TRUE(events_of("mic_level").empty());
  (**shared->lock()).set_state(AppState::Idle);
}

// The recorder as the controller's own work leaves it: the meter's levels, the engines' results
// and the state changes, with the log lines they write.
TEST_F(ControllerMeterTest, TheControllersWorkKeepsTheRecorderUpToDate) {
  auto shared = build_shared(kQwenActive);
  auto held = shared->lock();
  CoreController& c = **held;
  // The insertion worker runs once this test lets go of the controller; it must be done before the
  // process ends, or it would run on into the teardown of the program's globals.
  // Its last step clears the partial text once more, after its analytics event.
  const auto wait_for_the_worker = [&] {
    const size_t partials = events_of("partial").size();
    held->unlock();
    ASSERT_TRUE(eventually([&] { return !tracked("Dictation Final Inserted").empty(); }));
    ASSERT_TRUE(eventually([&] { return events_of("partial").size() > partials; }));
  };
  const auto record = [&] { return diagnostics::copy_recorder(*c.recorder); };

  c.qwen.set_meter_reading(speech::MeterReading{0.4f, 0.6f});  // the active model is a Qwen one
  c.set_state(AppState::Listening);
  ASSERT_TRUE(eventually([&] { return record().mic_level == 0.4f; }));
  c.qwen.set_meter_reading(speech::MeterReading{0.2f, 0.9f});
  ASSERT_TRUE(eventually([&] { return record().mic_level == 0.2f; }));
  EXPECT_EQ(record().mic_peak, 0.4f) << "the recorder's peak is the largest level, not the meter's peak";

  c.handle_transcription_event(TranscriptionEvent::preview("hel"));
  c.handle_transcription_event(TranscriptionEvent::final_text("hello there"));
  // The insertion worker finishes the dictation once it gets the controller, which this test holds.
  EXPECT_EQ(c.current_state(), AppState::Processing);
  c.handle_transcription_event(TranscriptionEvent::error("Whisper binary not found."));
  const auto after = record();
  EXPECT_EQ(after.last_partial, "hel");
  EXPECT_EQ(after.last_final, "hello there");
  EXPECT_EQ(after.last_error, "Whisper binary not found.");

  const std::string log = log_text();
  const auto at = [&](const std::string& line) { return log.find("] " + line + "\n"); };
  for (const char* line : {"state: listening", "final transcript: hello there", "state: processing", "state: idle",
                           "error: Whisper binary not found."}) {
    EXPECT_NE(at(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_LT(at("state: listening"), at("final transcript: hello there"));
  EXPECT_LT(at("state: processing"), at("state: idle"));
  EXPECT_LT(at("state: idle"), at("error: Whisper binary not found."));
  wait_for_the_worker();
}

TEST(ControllerActivityCountersTest, RunsCountConsecutiveActiveFramesAndMaximaNeverShrink) {
  ActivityCounters counters;
  const float min = 0.02f;
  struct Frame {
    float level;
    float peak;
  };
  const std::vector<Frame> frames = {{0.5f, 0.6f}, {0.02f, 0.1f}, {0.01f, 0.9f}, {0.3f, 0.2f}, {0.0f, 0.0f}};
  speech::activity_gate::DictationActivity plain;
  speech::activity_gate::DictationGateConfig config;
  config.active_level_min = min;
  for (const auto& frame : frames) {
    counters.record_frame(frame.level, frame.peak, min);
    plain.record(frame.level, frame.peak, config);
  }
  speech::activity_gate::DictationActivity values = counters.snapshot();
  EXPECT_EQ(values, plain);  // the atomic counters count as the plain record does
  EXPECT_EQ(values.frames, 5u);
  EXPECT_EQ(values.active_frames, 3u);  // 0.5, 0.02 (at the threshold counts), 0.3
  EXPECT_EQ(values.longest_run, 2u);
  EXPECT_EQ(values.current_run, 0u);
  EXPECT_EQ(values.session_peak, 0.9f);
  EXPECT_EQ(values.last_level, 0.0f);
  EXPECT_EQ(values.last_peak, 0.0f);
  counters.reset();
  EXPECT_EQ(counters.snapshot(), speech::activity_gate::DictationActivity{});
}

class ControllerWatchdogTest : public ControllerFixture {};

TEST_F(ControllerWatchdogTest, ADictationStuckInProcessingEndsOnceWithTheTimeoutError) {
  auto shared = build_shared(kQwenActive);
  uint64_t qwen_generation = 0;
  {
    auto held = shared->lock();
    qwen_generation = (**held).qwen.generation();
    (**held).set_state(AppState::Processing);
  }
  ASSERT_TRUE(eventually([&] { return events_of("error").size() == 1; }));
  std::this_thread::sleep_for(short_timings().processing_watchdog * 2);
  const auto errors = events_of("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], (Json{{"message", "Dictation timed out while processing."}, {"type", "error"}}));
  auto held = shared->lock();
  EXPECT_EQ((**held).current_state(), AppState::Idle);
  EXPECT_EQ((**held).qwen.generation(), qwen_generation + 1);  // the active engine's work was cancelled
  std::vector<std::string> states;
  for (const auto& event : events_of("state")) states.push_back(event["state"]);
  EXPECT_EQ(states, (std::vector<std::string>{"processing", "idle"}));
}

TEST_F(ControllerWatchdogTest, AStateChangeBeforeTheDeadlineDisarmsItAndTheNextOneCountsAfresh) {
  auto shared = build_shared();
  const auto limit = short_timings().processing_watchdog;
  (**shared->lock()).set_state(AppState::Processing);
  std::this_thread::sleep_for(limit / 2);
  (**shared->lock()).set_state(AppState::Idle);
  const auto second = std::chrono::steady_clock::now();
  (**shared->lock()).set_state(AppState::Processing);
  ASSERT_TRUE(eventually([&] { return events_of("error").size() == 1; }));
  EXPECT_GE(std::chrono::steady_clock::now() - second, limit);
  std::this_thread::sleep_for(limit * 2);
  EXPECT_EQ(events_of("error").size(), 1u);
}

TEST_F(ControllerWatchdogTest, ADictationThatStartedWhileTheWatchdogWaitedForTheControllerIsNotCancelled) {
  auto shared = build_shared();
  const auto limit = short_timings().processing_watchdog;
  {
    auto held = shared->lock();
    CoreController& c = **held;
    c.set_state(AppState::Processing);
    // The watchdog wakes, finds the dictation still processing and waits for the controller.
    std::this_thread::sleep_for(limit * 3);
    // Meanwhile that dictation ends and a new one begins.
    c.set_state(AppState::Idle);
    c.set_state(AppState::Listening);
  }
  std::this_thread::sleep_for(limit);
  auto held = shared->lock();
  EXPECT_EQ((**held).current_state(), AppState::Listening);
  EXPECT_TRUE(events_of("error").empty());
  (**held).set_state(AppState::Idle);
}

// The threads of this process, as the kernel lists them.
size_t thread_count() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Dictations that ended leave no thread behind waiting out their watchdog.
TEST_F(ControllerWatchdogTest, EndedDictationsLeaveNoWatchdogThreadsBehind) {
  auto shared = build_shared();
  const auto cycle = [&] {
    auto held = shared->lock();
    (**held).timings.processing_watchdog = std::chrono::hours(1);
    (**held).set_state(AppState::Processing);
    (**held).set_state(AppState::Correcting);
    (**held).set_state(AppState::Idle);
  };
  cycle();  // the first one may start what every later one uses
  // The idle HUD hide of each cycle runs on a short timer of its own, which ends by itself.
  ASSERT_TRUE(eventually([&] { return hud_calls("hide") == 1; }));
  const size_t before = thread_count();
  for (int round = 0; round < 20; ++round) cycle();
  EXPECT_TRUE(eventually([&] { return thread_count() <= before; })) << thread_count() << " threads, " << before
                                                                    << " before";
}

TEST_F(ControllerWatchdogTest, TheHudPreviewStartsNoWatchdog) {
  auto shared = build_shared();
  {
    auto held = shared->lock();
    (**held).hud_preview_active->store(true);
    (**held).set_state(AppState::Processing);
  }
  std::this_thread::sleep_for(short_timings().processing_watchdog * 3);
  EXPECT_TRUE(events_of("error").empty());
  EXPECT_EQ((**shared->lock()).current_state(), AppState::Processing);
}

TEST_F(ControllerStateMachineTest, APoisonedStateReadsAsIdleButStillCountsAsAChange) {
  auto shared = build_shared();
  auto held = shared->lock();
  CoreController& c = **held;
  try {
    auto guard = c.state->lock();
    throw std::runtime_error("fail inside the lock");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(c.current_state(), AppState::Idle);
  c.set_state(AppState::Idle);
  EXPECT_EQ(events_of("state").size(), 1u);
}

}  // namespace
}  // namespace orvix::core::controller::testing
