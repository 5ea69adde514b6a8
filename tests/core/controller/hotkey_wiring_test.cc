// The hotkey callbacks as configure_hotkey installs them, reached the way the engine's dispatcher
// reaches them (or through key events of the headless key tap), over a controller whose Whisper
// engine records from the headless microphone with the whisper-cli stand-in.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/controller/insertion_fixture.h"
#include "core/hotkey/hotkey_manager.h"

namespace orvix::core::controller {
namespace {

using hotkey::HotkeyAction;
using hotkey::HotkeyTiming;
using testing::InsertionFixture;
using testing::eventually;
using Json = base::Json;
using Lines = std::vector<std::string>;
using Tap = platform::KeyEvent::Kind;
using namespace std::chrono_literals;

class HotkeyWiringTest : public InsertionFixture {
 protected:
  HotkeyWiringTest() {
    // A dictation must not be ended by the watchdog while a test looks at it.
    timings_.processing_watchdog = 60s;
  }

  SharedController configured(const std::string& extra_settings = "") {
    shared_ = build_shared(settings_json(extra_settings));
    capture_events();
    CoreController::configure_hotkey(shared_);
    return shared_;
  }

  // As the dispatcher runs a queued action: re-checked, then the callback on this thread.
  void act(HotkeyAction action, std::optional<HotkeyTiming> timing = std::nullopt) {
    HotkeyManager hotkeys = manager();
    hotkey::invoke_hotkey_action_callback(hotkeys, hotkey::QueuedHotkeyDispatch{action, std::move(timing), {}});
  }
  HotkeyManager manager() {
    std::optional<HotkeyManager> hotkeys;
    with_controller([&](CoreController& c) { hotkeys = c.hotkeys; });
    return *hotkeys;
  }
  DictationSessionSource source() {
    DictationSessionSource now = DictationSessionSource::Manual;
    with_controller([&](CoreController& c) { now = **c.session_source->lock(); });
    return now;
  }
  void queue_start(DictationSessionSource source) {
    with_controller([&](CoreController& c) {
      **c.pending_start->lock() = PendingDictationStart{source, settings::SttProvider::Qwen};
    });
  }
  bool start_queued() {
    bool queued = false;
    with_controller([&](CoreController& c) { queued = (**c.pending_start->lock()).has_value(); });
    return queued;
  }

  std::vector<std::string> of_type(const std::string& type, const std::string& field) const {
    std::vector<std::string> out;
    for (const auto& event : captured_events_of(type)) out.push_back(event.value(field, Json()).dump());
    return out;
  }
  size_t log_count(const std::string& needle) const {
    const std::string text = log_text();
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
  }

  // The up callback's last line, for the state and source as they are now.
  std::string up_line() {
    return fmt::format("hotkey timing: callback action=up state={} source={}", as_str(state()), debug_name(source()));
  }
};

TEST_F(HotkeyWiringTest, TheStoredSettingsReachTheEngineAndTheSyncStartsItsListener) {
  configured(R"("hotkeys": {"hold_enabled": true, "hold_binding": {"key": "F5", "modifiers": {"ctrl": true,
      "shift": false, "alt": false, "meta": false, "fn_key": false}}, "toggle_enabled": false, "toggle_binding": null})");
  const HotkeyManager hotkeys = manager();
  EXPECT_EQ(hotkeys.hold_binding(), (settings::HotkeyBinding{"F5", {.ctrl = true}}));
  EXPECT_EQ(hotkeys.toggle_binding(), std::nullopt);
  EXPECT_TRUE(hotkeys.hold_enabled());
  EXPECT_FALSE(hotkeys.toggle_enabled());
  ASSERT_TRUE(backends_.key_tap->wait_until_grabbing(5s));
  EXPECT_TRUE(eventually([&] { return manager().status_snapshot().healthy; }));
}

TEST_F(HotkeyWiringTest, HoldDownStartsAHoldDictationAndItsReleaseStopsIt) {
  configured();
  act(HotkeyAction::Down, HotkeyTiming{"down", "fn_hold_timer", 121});
  EXPECT_EQ(state(), AppState::Listening);
  EXPECT_EQ(source(), DictationSessionSource::HotkeyHold);
  EXPECT_TRUE(logged("hotkey timing: callback action=down origin=fn_hold_timer trigger_latency=121ms"));
  EXPECT_TRUE(logged("hotkey down"));
  EXPECT_EQ(log_count("hotkey timing: callback action=down completed in "), 1u);
  EXPECT_NE(log_text().find("ms state=listening\n"), std::string::npos);

  act(HotkeyAction::Up);
  EXPECT_NE(state(), AppState::Listening);
  EXPECT_TRUE(logged("hotkey up"));
  EXPECT_TRUE(logged(up_line()));
  EXPECT_EQ(of_type("hotkey", "action"), (Lines{R"("down")", R"("up")"}));
  diagnostics::DiagnosticsRecorder recorded;
  with_controller([&](CoreController& c) { recorded = diagnostics::copy_recorder(*c.recorder); });
  EXPECT_TRUE(recorded.last_hotkey_down.has_value());
  EXPECT_TRUE(recorded.last_hotkey_up.has_value());
}

TEST_F(HotkeyWiringTest, WithoutATimingNoteTheOriginIsUnknown) {
  configured();
  act(HotkeyAction::Down);
  act(HotkeyAction::Up);
  act(HotkeyAction::Toggle);
  EXPECT_TRUE(logged("hotkey timing: callback action=down origin=unknown"));
  EXPECT_TRUE(logged("hotkey timing: callback action=toggle origin=unknown"));
}

TEST_F(HotkeyWiringTest, ToggleStartsAndStopsAndAHoldReleaseLeavesItsDictationRunning) {
  configured();
  act(HotkeyAction::Toggle, HotkeyTiming{"toggle", "toggle_keydown", 0});
  EXPECT_EQ(state(), AppState::Listening);
  EXPECT_EQ(source(), DictationSessionSource::HotkeyToggle);
  EXPECT_TRUE(logged("hotkey toggle"));

  act(HotkeyAction::Up);
  EXPECT_EQ(state(), AppState::Listening);
  EXPECT_TRUE(logged("hotkey timing: callback action=up state=listening source=HotkeyToggle"));

  act(HotkeyAction::Toggle);
  EXPECT_NE(state(), AppState::Listening);
  EXPECT_EQ(log_count("hotkey timing: callback action=toggle completed in "), 2u);
  EXPECT_NE(log_text().find(fmt::format("ms state={} source={}\n", as_str(state()), debug_name(source()))),
            std::string::npos);
}

TEST_F(HotkeyWiringTest, ToggleDuringAHoldDictationMakesItAToggleDictation) {
  configured();
  act(HotkeyAction::Down);
  act(HotkeyAction::Toggle);
  EXPECT_EQ(state(), AppState::Listening);
  EXPECT_EQ(source(), DictationSessionSource::HotkeyToggle);
  act(HotkeyAction::Up);  // the hold key's release no longer ends it
  EXPECT_EQ(state(), AppState::Listening);
  act(HotkeyAction::Toggle);
  EXPECT_NE(state(), AppState::Listening);
}

TEST_F(HotkeyWiringTest, ToggleWhileBusyOnlyNotesIt) {
  configured();
  with_controller([](CoreController& c) { c.set_state(AppState::Correcting); });
  act(HotkeyAction::Toggle);
  EXPECT_EQ(state(), AppState::Correcting);
  EXPECT_TRUE(logged("hotkey toggle"));
  EXPECT_EQ(of_type("hotkey", "action"), (Lines{R"("toggle")"}));
  EXPECT_NE(log_text().find("ms state=correcting source=Manual\n"), std::string::npos);
}

TEST_F(HotkeyWiringTest, AQueuedStartIsCancelledByTheHoldReleaseOrTheToggle) {
  struct Case {
    HotkeyAction action;
    DictationSessionSource queued;
    const char* line;
  };
  for (const Case& c :
       {Case{HotkeyAction::Up, DictationSessionSource::HotkeyHold,
             "dictation warmup: cancelled source=hotkey_hold provider=qwen reason=hold_release"},
        Case{HotkeyAction::Toggle, DictationSessionSource::HotkeyToggle,
             "dictation warmup: cancelled source=hotkey_toggle provider=qwen reason=toggle_hotkey"}}) {
    configured();
    queue_start(c.queued);
    act(c.action);
    EXPECT_FALSE(start_queued()) << c.line;
    EXPECT_TRUE(logged(c.line)) << log_text();
    EXPECT_EQ(state(), AppState::Idle) << c.line;
    const auto warmup = captured_events_of("dictation_warmup");
    ASSERT_FALSE(warmup.empty()) << c.line;
    EXPECT_EQ(warmup.back()["active"], false);
  }
}

TEST_F(HotkeyWiringTest, AHoldReleaseLeavesAStartQueuedByTheToggle) {
  configured();
  queue_start(DictationSessionSource::HotkeyToggle);
  act(HotkeyAction::Up);
  EXPECT_TRUE(start_queued());
}

TEST_F(HotkeyWiringTest, ArmShowsTheHudOnceAndAnUpWithoutDictationHidesIt) {
  configured();
  act(HotkeyAction::Arm);
  act(HotkeyAction::Arm);
  EXPECT_EQ(of_type("hud_arming", "active"), (Lines{"true"}));
  EXPECT_EQ(log_count("] hotkey timing: callback action=arm origin=fn_hold_keydown\n"), 2u);
  ASSERT_TRUE(eventually([&] { return hud_calls("show") >= 1; }));

  act(HotkeyAction::ArmCancel);
  act(HotkeyAction::ArmCancel);
  EXPECT_EQ(of_type("hud_arming", "active"), (Lines{"true", "false"}));
  EXPECT_TRUE(logged("hotkey timing: callback action=arm_cancel"));

  const size_t hides = hud_calls("hide");
  act(HotkeyAction::Up);
  EXPECT_TRUE(eventually([&] { return hud_calls("hide") > hides; }));
  EXPECT_TRUE(logged("hotkey timing: callback action=up state=idle source=Manual"));
}

TEST_F(HotkeyWiringTest, ADictationStartClearsTheArming) {
  configured();
  act(HotkeyAction::Arm);
  act(HotkeyAction::Down);
  EXPECT_EQ(of_type("hud_arming", "active"), (Lines{"true", "false"}));
}

TEST_F(HotkeyWiringTest, CaptureProgressBecomesHotkeyCaptureEvents) {
  configured();
  ASSERT_TRUE(backends_.key_tap->wait_until_grabbing(5s));
  const auto inject = [&](Tap kind, const char* name) {
    platform::KeyEvent event;
    event.kind = kind;
    event.key_name = name;
    return backends_.key_tap->inject(event);
  };
  manager().start_capture(hotkey::HotkeySlot::Toggle);
  ASSERT_TRUE(eventually([&] { return captured_events_of("hotkey_capture").size() == 1; }));
  EXPECT_EQ(inject(Tap::key_press, "Space"), true);  // no modifier: refused
  ASSERT_TRUE(eventually([&] { return captured_events_of("hotkey_capture").size() == 2; }));
  EXPECT_EQ(inject(Tap::key_release, "Space"), true);
  EXPECT_EQ(inject(Tap::key_press, "ShiftLeft"), true);
  EXPECT_EQ(inject(Tap::key_press, "KeyK"), true);
  ASSERT_TRUE(eventually([&] { return captured_events_of("hotkey_capture").size() == 3; }));
  EXPECT_EQ(inject(Tap::key_release, "KeyK"), false);  // capture is over
  EXPECT_EQ(inject(Tap::key_release, "ShiftLeft"), false);
  manager().start_capture(hotkey::HotkeySlot::Hold);
  ASSERT_TRUE(eventually([&] { return captured_events_of("hotkey_capture").size() == 4; }));
  manager().cancel_capture();
  ASSERT_TRUE(eventually([&] { return captured_events_of("hotkey_capture").size() == 5; }));

  const auto events = captured_events_of("hotkey_capture");
  EXPECT_EQ(events[0], (Json{{"type", "hotkey_capture"}, {"action", "toggle"}, {"status", "started"}}));
  EXPECT_EQ(events[1], (Json{{"type", "hotkey_capture"},
                             {"action", "toggle"},
                             {"status", "error"},
                             {"message", "Toggle must include at least one modifier."}}));
  EXPECT_EQ(events[2],
            (Json{{"type", "hotkey_capture"},
                  {"action", "toggle"},
                  {"status", "captured"},
                  {"binding",
                   {{"key", "KeyK"},
                    {"modifiers", {{"ctrl", false}, {"shift", true}, {"alt", false}, {"meta", false}, {"fn_key", false}}}}}}));
  EXPECT_EQ(events[3]["status"], "started");
  EXPECT_EQ(events[3]["action"], "hold");
  EXPECT_EQ(events[4], (Json{{"type", "hotkey_capture"}, {"action", "hold"}, {"status", "cancelled"}}));
  for (const char* line : {"hotkey capture started action=toggle",
                           "hotkey capture error action=toggle message=Toggle must include at least one modifier.",
                           "hotkey capture captured action=toggle key=KeyK mods=ctrl:false shift:true alt:false "
                           "meta:false fn:false",
                           "hotkey capture cancelled action=hold"}) {
    EXPECT_TRUE(logged(line)) << line;
  }
}

TEST_F(HotkeyWiringTest, APoisonedControllerMakesEveryCallbackANoOp) {
  configured();
  const HotkeyManager hotkeys = manager();
  try {
    auto guard = shared_->lock();
    throw std::runtime_error("a failure inside the controller lock");
  } catch (const std::runtime_error&) {
  }
  const std::string before = log_text();
  hotkey::invoke_hotkey_action_callback(hotkeys, hotkey::QueuedHotkeyDispatch{HotkeyAction::Down, std::nullopt, {}});
  hotkey::invoke_hotkey_action_callback(hotkeys, hotkey::QueuedHotkeyDispatch{HotkeyAction::Arm, std::nullopt, {}});
  EXPECT_EQ(log_text(), before);
  EXPECT_TRUE(captured_events_of("hotkey").empty());
  EXPECT_TRUE(captured_events_of("hud_arming").empty());
}

}  // namespace
}  // namespace orvix::core::controller
