#include "core/hotkey/hotkey_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/headless/headless_key_tap.h"

namespace orvix::core::hotkey {
namespace {

using namespace std::chrono_literals;
using settings::HotkeyBinding;
using Lines = std::vector<std::string>;
using Tap = platform::KeyEvent::Kind;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

platform::KeyEvent key_event(Tap kind, const std::string& name) {
  platform::KeyEvent event;
  event.kind = kind;
  event.key_name = name;
  event.key_code = 1000;
  return event;
}

std::string capture_line(const HotkeyCaptureEvent& event, HotkeySlot slot) {
  const std::string slot_name(as_str(slot));
  return std::visit(
      [&](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, HotkeyCaptureEvent::Started>) return "started " + slot_name;
        if constexpr (std::is_same_v<E, HotkeyCaptureEvent::Cancelled>) return "cancelled " + slot_name;
        if constexpr (std::is_same_v<E, HotkeyCaptureEvent::Error>) return "error " + slot_name + " " + e.message;
        if constexpr (std::is_same_v<E, HotkeyCaptureEvent::Captured>) {
          const auto& m = e.binding.modifiers;
          return fmt::format("captured {} {}{}{}", slot_name, e.binding.key, m.ctrl ? " ctrl" : "",
                             m.fn_key ? " fn" : "");
        }
      },
      event.value);
}

// A manager over the headless key tap whose callbacks write one line each, in the order they ran.
// Hold timers wait for fire_timers() unless the rig uses real ones, and the wall clock counts
// up one second per reading, so every stamp can be told apart. What the engine's threads touch
// lives in a shared record, since those threads may outlive the rig.
class ManagerRig {
 public:
  struct Options {
    bool real_timers = false;
    std::chrono::milliseconds retry = 5ms;
  };

  ManagerRig() : ManagerRig(Options{}) {}
  explicit ManagerRig(Options options) : tap_(std::make_shared<platform::HeadlessKeyTap>()) {
    HotkeyServices services = system_hotkey_services();
    services.wall_now = [r = record_] {
      std::lock_guard hold(r->mutex);
      return base::SystemTime(std::chrono::seconds(1'700'000'000 + ++r->clock));
    };
    if (!options.real_timers) {
      services.start_timer = [r = record_](std::chrono::milliseconds, std::function<void()> body) {
        std::lock_guard hold(r->mutex);
        r->timers.push_back(std::move(body));
      };
    }
    manager_.emplace(tap_, HotkeyManagerOptions{options.retry, std::move(services)});
    const auto action = [r = record_](HotkeyAction action, std::optional<HotkeyTiming> timing) {
      if (++r->inside > 1) r->overlapped = true;
      std::shared_future<void> gate;
      if (action == HotkeyAction::Arm) gate = std::exchange(r->hold_arm, {});
      if (gate.valid()) gate.wait();
      std::string line(as_str(action));
      if (timing) line += " " + timing->origin;
      r->add(line);
      --r->inside;
    };
    manager_->set_callbacks(action, action, action, action, action);
    manager_->set_capture_callback(
        [r = record_](const HotkeyCaptureEvent& event, HotkeySlot slot) { r->add(capture_line(event, slot)); });
  }
  ~ManagerRig() {
    manager_->stop();
    tap_->end_grab();
  }

  HotkeyManager& manager() { return *manager_; }
  platform::HeadlessKeyTap& tap() { return *tap_; }

  void configure(const settings::HotkeySettings& hotkeys) {
    manager_->set_hold_enabled(hotkeys.hold_enabled);
    manager_->set_toggle_enabled(hotkeys.toggle_enabled);
    manager_->set_hold_binding(hotkeys.hold_binding);
    manager_->set_toggle_binding(hotkeys.toggle_binding);
  }
  void start_listening() {
    manager_->start();
    ASSERT_TRUE(tap_->wait_until_grabbing(5s));
  }

  std::optional<bool> press(const std::string& name) { return tap_->inject(key_event(Tap::key_press, name)); }
  std::optional<bool> release(const std::string& name) { return tap_->inject(key_event(Tap::key_release, name)); }

  // Runs the hold timers started so far, on this thread.
  void fire_timers() {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard hold(record_->mutex);
      due.swap(record_->timers);
    }
    for (auto& body : due) body();
  }

  // The next Arm callback waits until the returned promise is set, holding up the dispatcher.
  std::promise<void> hold_next_arm() {
    std::promise<void> gate;
    record_->hold_arm = gate.get_future().share();
    return gate;
  }

  bool wait_for_lines(size_t count) {
    std::unique_lock hold(record_->mutex);
    return record_->changed.wait_for(hold, 5s, [&] { return record_->lines.size() >= count; });
  }
  Lines lines() {
    std::lock_guard hold(record_->mutex);
    return record_->lines;
  }
  bool overlapped() const { return record_->overlapped; }

  base::Guarded<HotkeyState>::Guard state() { return manager_->context().state->lock_ignoring_poison(); }

 private:
  struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    int64_t clock = 0;
    std::vector<std::function<void()>> timers;
    Lines lines;
    std::shared_future<void> hold_arm;  // set before the event whose Arm it holds up
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};

    void add(std::string line) {
      {
        std::lock_guard hold(mutex);
        lines.push_back(std::move(line));
      }
      changed.notify_all();
    }
  };

  std::shared_ptr<Record> record_ = std::make_shared<Record>();
  std::shared_ptr<platform::HeadlessKeyTap> tap_;
  std::optional<HotkeyManager> manager_;
};

// --- Construction, start and stop ---

TEST(HotkeyManagerTest, ANewManagerIsDisabledWithoutBindingsOrListener) {
  ManagerRig rig;
  const HotkeyRuntimeStatus status = rig.manager().status_snapshot();
  EXPECT_EQ(status, HotkeyRuntimeStatus{});
  EXPECT_EQ(rig.manager().hold_binding(), std::nullopt);
  EXPECT_EQ(rig.manager().toggle_binding(), std::nullopt);
  EXPECT_FALSE(rig.manager().hold_enabled());
  EXPECT_EQ(rig.tap().grab_attempts(), 0);
  EXPECT_EQ(HotkeyManagerOptions{}.listener_retry_delay, 350ms);
}

TEST(HotkeyManagerTest, StopThenStartReenablesTheSameListener) {
  ManagerRig rig;
  rig.configure({.hold_binding = HotkeyBinding{"KeyA", {.ctrl = true}}});
  rig.start_listening();
  HotkeyRuntimeStatus status = rig.manager().status_snapshot();
  EXPECT_TRUE(status.enabled && status.listener_started && status.healthy);
  ASSERT_TRUE(status.last_listener_started_at.has_value());

  rig.manager().stop();
  status = rig.manager().status_snapshot();
  EXPECT_FALSE(status.enabled);
  EXPECT_FALSE(status.healthy);
  EXPECT_TRUE(status.listener_started);
  // While stopped every event passes through and nothing is dispatched.
  EXPECT_EQ(rig.press("ControlLeft"), false);
  EXPECT_EQ(rig.press("KeyA"), false);
  EXPECT_EQ(rig.release("KeyA"), false);
  EXPECT_EQ(rig.release("ControlLeft"), false);

  rig.manager().start();
  status = rig.manager().status_snapshot();
  EXPECT_TRUE(status.enabled && status.listener_started && status.healthy);
  EXPECT_EQ(rig.tap().grab_attempts(), 1);
  EXPECT_EQ(rig.press("ControlLeft"), false);
  EXPECT_EQ(rig.press("KeyA"), true);
  EXPECT_EQ(rig.release("KeyA"), true);
  ASSERT_TRUE(rig.wait_for_lines(2));
  EXPECT_EQ(rig.lines(), (Lines{"down hold_keydown", "up"}));
  EXPECT_EQ(rig.tap().grab_attempts(), 1);
}

TEST(HotkeyManagerTest, AFailingGrabIsRetriedWhileEnabledAndEndsTheListenerOnceStopped) {
  ManagerRig rig;
  rig.tap().set_grab_error("not permitted to monitor input");
  rig.manager().start();
  ASSERT_TRUE(eventually([&] { return rig.tap().grab_attempts() >= 3; }));
  HotkeyRuntimeStatus status = rig.manager().status_snapshot();
  EXPECT_EQ(status.last_error, "Hotkey listener error: not permitted to monitor input");
  EXPECT_TRUE(status.enabled);
  EXPECT_TRUE(status.listener_started);
  EXPECT_FALSE(status.healthy);

  // Permission given: the next retry grabs, and the error is gone.
  rig.tap().set_grab_error(std::nullopt);
  ASSERT_TRUE(rig.tap().wait_until_grabbing(5s));
  ASSERT_TRUE(eventually([&] { return rig.manager().status_snapshot().healthy; }));
  EXPECT_EQ(rig.manager().status_snapshot().last_error, std::nullopt);

  // Stopped, the next failure ends the listener instead of retrying.
  rig.manager().stop();
  const int attempts = rig.tap().grab_attempts();
  ASSERT_TRUE(rig.tap().end_grab("the tap was disabled"));
  ASSERT_TRUE(eventually([&] { return !rig.manager().status_snapshot().listener_started; }));
  status = rig.manager().status_snapshot();
  EXPECT_EQ(status.last_error, "Hotkey listener error: the tap was disabled");
  EXPECT_FALSE(status.enabled);
  EXPECT_EQ(rig.tap().grab_attempts(), attempts);
}

TEST(HotkeyManagerTest, AGrabThatEndsCleanlyLeavesNoListenerUntilARepair) {
  ManagerRig rig;
  EXPECT_FALSE(rig.manager().repair_if_needed());  // disabled
  EXPECT_EQ(rig.tap().grab_attempts(), 0);

  rig.start_listening();
  EXPECT_FALSE(rig.manager().repair_if_needed());  // healthy
  ASSERT_TRUE(rig.tap().end_grab());
  ASSERT_TRUE(eventually([&] { return !rig.manager().status_snapshot().listener_started; }));
  const HotkeyRuntimeStatus status = rig.manager().status_snapshot();
  EXPECT_TRUE(status.enabled);
  EXPECT_FALSE(status.healthy);
  EXPECT_EQ(status.last_error, std::nullopt);

  EXPECT_TRUE(rig.manager().repair_if_needed());
  ASSERT_TRUE(rig.tap().wait_until_grabbing(5s));
  EXPECT_EQ(rig.tap().grab_attempts(), 2);
  ASSERT_TRUE(eventually([&] { return rig.manager().status_snapshot().healthy; }));
}

TEST(HotkeyManagerTest, RepairOfAListenerWithAnErrorStartsNoSecondOne) {
  // The listener sleeps between retries for far longer than the test runs.
  ManagerRig rig(ManagerRig::Options{.retry = std::chrono::hours(1)});
  rig.tap().set_grab_error("no tap");
  rig.manager().start();
  ASSERT_TRUE(eventually([&] { return rig.manager().status_snapshot().last_error.has_value(); }));
  const HotkeyRuntimeStatus before = rig.manager().status_snapshot();

  EXPECT_TRUE(rig.manager().repair_if_needed());
  // A new listener would have stamped its start.
  EXPECT_EQ(rig.manager().status_snapshot(), before);
  EXPECT_EQ(rig.tap().grab_attempts(), 1);
}

TEST(HotkeyManagerTest, APoisonedStateReportsItselfUnavailable) {
  ManagerRig rig;
  rig.manager().start();
  try {
    auto state = rig.state();
    throw std::runtime_error("failed inside the lock");
  } catch (const std::runtime_error&) {
  }
  HotkeyRuntimeStatus unavailable;
  unavailable.last_error = "Hotkey listener state unavailable.";
  EXPECT_EQ(rig.manager().status_snapshot(), unavailable);
  EXPECT_FALSE(rig.manager().repair_if_needed());
}

// --- Dispatch ---

TEST(HotkeyManagerTest, AQueuedDownWhoseFnPressEndedIsDroppedBeforeItsCallback) {
  ManagerRig rig;
  rig.configure({});  // hold: Fn alone
  rig.start_listening();
  std::promise<void> gate = rig.hold_next_arm();
  EXPECT_EQ(rig.press("Function"), false);  // Arm, now held up in its callback
  rig.fire_timers();                        // the Fn hold fires: Down queued behind it
  ASSERT_TRUE(rig.state()->fn_hold_active);
  EXPECT_EQ(rig.release("Function"), false);  // Up queued; the Fn press is over
  const auto stamped_before_release = rig.manager().status_snapshot().last_callback_at;
  gate.set_value();
  ASSERT_TRUE(rig.wait_for_lines(2));
  EXPECT_EQ(rig.lines(), (Lines{"arm", "up"}));
  EXPECT_NE(rig.manager().status_snapshot().last_callback_at, stamped_before_release);
}

TEST(HotkeyManagerTest, EachValidationIsCheckedAgainstTheStateJustBeforeTheCallback) {
  struct Case {
    const char* name;
    HotkeyDispatchValidation validation;
    std::function<void(HotkeyState&)> state;
    bool runs;
  };
  const HotkeyKey shift = NamedKey::ShiftLeft;
  const HotkeyKey space = NamedKey::Space;
  const auto fn_hold = [](HotkeyState& s) {
    s.fn_generation = 7;
    s.fn_hold_active = true;
  };
  const auto modifier_hold = [&](HotkeyState& s) {
    s.modifier_generation = 3;
    s.modifier_hold_key = shift;
    s.modifier_hold_active = true;
  };
  const auto shared_hold = [&](HotkeyState& s) {
    s.shared_generation = 5;
    s.shared_key = space;
    s.shared_hold_active = true;
  };
  const Case cases[] = {
      {"no validation", NoValidation{}, [](HotkeyState&) {}, true},
      {"fn hold still on", FnHoldValidation{7}, fn_hold, true},
      {"fn pressed again", FnHoldValidation{6}, fn_hold, false},
      {"fn hold ended", FnHoldValidation{7}, [&](HotkeyState& s) { fn_hold(s), s.fn_hold_active = false; }, false},
      {"hold switched off", FnHoldValidation{7}, [&](HotkeyState& s) { fn_hold(s), s.hold_enabled = false; }, false},
      {"modifier hold still on", ModifierHoldValidation{3, shift}, modifier_hold, true},
      {"modifier hold on another key", ModifierHoldValidation{3, space}, modifier_hold, false},
      {"modifier pressed again", ModifierHoldValidation{2, shift}, modifier_hold, false},
      {"shared hold still on", SharedHoldValidation{5, space}, shared_hold, true},
      {"shared hold released", SharedHoldValidation{5, space},
       [&](HotkeyState& s) { shared_hold(s), s.shared_hold_active = false; }, false},
  };
  for (const Case& c : cases) {
    ManagerRig rig;
    {
      auto state = rig.state();
      state->enabled = true;
      state->hold_enabled = true;
      c.state(*state);
    }
    invoke_hotkey_action_callback(rig.manager(), QueuedHotkeyDispatch{HotkeyAction::Down, std::nullopt, c.validation});
    EXPECT_EQ(rig.lines(), c.runs ? Lines{"down"} : Lines{}) << c.name;
    EXPECT_EQ(rig.manager().status_snapshot().last_callback_at.has_value(), c.runs) << c.name;
  }

  ManagerRig disabled;
  invoke_hotkey_action_callback(disabled.manager(), QueuedHotkeyDispatch{HotkeyAction::Down, std::nullopt, NoValidation{}});
  EXPECT_TRUE(disabled.lines().empty());
}

TEST(HotkeyManagerTest, TheActionsOfOneEventRunOneAfterAnotherInDispatchOrder) {
  ManagerRig rig;
  rig.configure({});  // hold Fn alone, toggle Fn + Space
  rig.start_listening();
  std::promise<void> gate = rig.hold_next_arm();
  EXPECT_EQ(rig.press("Function"), false);
  EXPECT_EQ(rig.press("Space"), true);  // ArmCancel and Toggle, queued behind the held Arm
  gate.set_value();
  EXPECT_EQ(rig.release("Space"), true);
  EXPECT_EQ(rig.release("Function"), false);
  ASSERT_TRUE(rig.wait_for_lines(3));
  EXPECT_EQ(rig.lines(), (Lines{"arm", "arm_cancel", "toggle toggle_keydown"}));
  EXPECT_FALSE(rig.overlapped());
}

TEST(HotkeyManagerTest, TheRealFnHoldTimerSendsDownWithItsTimingNote) {
  ManagerRig rig(ManagerRig::Options{.real_timers = true});
  rig.configure({});
  rig.start_listening();
  EXPECT_EQ(rig.press("Function"), false);
  ASSERT_TRUE(rig.wait_for_lines(2));
  EXPECT_EQ(rig.release("Function"), false);
  ASSERT_TRUE(rig.wait_for_lines(3));
  EXPECT_EQ(rig.lines(), (Lines{"arm", "down fn_hold_timer", "up"}));
}

// --- Bindings ---

TEST(HotkeyManagerTest, ABindingChangeReleasesTheKeyItsHoldHadClaimed) {
  ManagerRig rig;
  rig.configure({.hold_binding = HotkeyBinding{"KeyA", {.ctrl = true}}, .toggle_enabled = false});
  rig.start_listening();
  EXPECT_EQ(rig.press("ControlLeft"), false);
  EXPECT_EQ(rig.press("KeyA"), true);
  rig.manager().set_hold_binding(HotkeyBinding{"F5", {.ctrl = true}});
  EXPECT_TRUE(rig.state()->fired_keys.empty());
  // The key is the user's again: neither its release nor its next press is swallowed.
  EXPECT_EQ(rig.release("KeyA"), false);
  EXPECT_EQ(rig.press("KeyA"), false);
  EXPECT_EQ(rig.release("KeyA"), false);
  EXPECT_EQ(rig.manager().hold_binding(), (HotkeyBinding{"F5", {.ctrl = true}}));
}

TEST(HotkeyManagerTest, AToggleBindingChangeKeepsTheClaimOfARunningHold) {
  ManagerRig rig;
  rig.configure({.hold_binding = HotkeyBinding{"KeyA", {.ctrl = true}}});
  rig.start_listening();
  EXPECT_EQ(rig.press("ControlLeft"), false);
  EXPECT_EQ(rig.press("KeyA"), true);
  rig.manager().set_toggle_binding(HotkeyBinding{"KeyB", {.ctrl = true}});
  EXPECT_EQ(rig.release("KeyA"), true);
  ASSERT_TRUE(rig.wait_for_lines(2));
  EXPECT_EQ(rig.lines(), (Lines{"down hold_keydown", "up"}));
}

TEST(HotkeyManagerTest, TheTapIsToldTheChordsOfTheEnabledBindingsOnEveryChange) {
  ManagerRig rig;
  const auto chord = [](const char* key, bool ctrl, bool shift) {
    platform::KeyChord c;
    c.ctrl = ctrl;
    c.shift = shift;
    c.key = key;
    return c;
  };
  using Chords = std::vector<platform::KeyChord>;
  EXPECT_EQ(rig.tap().reserved_chords(), Chords{});
  rig.configure({});
  EXPECT_EQ(rig.tap().reserved_chords(), Chords{chord("Space", true, true)});
  rig.manager().set_hold_binding(HotkeyBinding{"KeyD", {.shift = true}});
  rig.manager().set_toggle_binding(HotkeyBinding{"F5", {.ctrl = true}});
  EXPECT_EQ(rig.tap().reserved_chords(), (Chords{chord("KeyD", false, true), chord("F5", true, false)}));
  rig.manager().set_toggle_enabled(false);
  EXPECT_EQ(rig.tap().reserved_chords(), Chords{chord("KeyD", false, true)});
  rig.manager().set_hold_enabled(false);
  EXPECT_EQ(rig.tap().reserved_chords(), Chords{});
}

TEST(HotkeyManagerTest, AKeyTextThatDoesNotParseIsKeptButNeverMatches) {
  ManagerRig rig;
  rig.configure({.hold_binding = HotkeyBinding{"Keya", {.ctrl = true}}, .toggle_enabled = false});
  rig.start_listening();
  EXPECT_EQ(rig.manager().hold_binding(), (HotkeyBinding{"Keya", {.ctrl = true}}));
  EXPECT_EQ(rig.state()->hold_binding->key, std::nullopt);
  EXPECT_EQ(rig.press("ControlLeft"), false);
  EXPECT_EQ(rig.press("KeyA"), false);
}

// --- Capture ---

TEST(HotkeyManagerTest, CommitTakesOnlyABindingCapturedForItsSlot) {
  ManagerRig rig;
  rig.configure({});
  rig.start_listening();
  EXPECT_EQ(rig.manager().commit_capture(HotkeySlot::Hold), std::unexpected(std::string("No captured hotkey to keep.")));

  rig.manager().start_capture(HotkeySlot::Toggle);
  EXPECT_EQ(rig.manager().capture_slot(), HotkeySlot::Toggle);
  // Each delivery runs on a thread of its own: the order of two is certain only once the first arrived.
  ASSERT_TRUE(rig.wait_for_lines(1));
  EXPECT_EQ(rig.press("ControlLeft"), true);
  EXPECT_EQ(rig.press("Space"), true);
  EXPECT_EQ(rig.release("Space"), false);  // captured on the press: capture is over
  EXPECT_EQ(rig.release("ControlLeft"), false);
  ASSERT_TRUE(rig.wait_for_lines(2));
  EXPECT_EQ(rig.lines(), (Lines{"started toggle", "captured toggle Space ctrl"}));
  EXPECT_EQ(rig.manager().capture_slot(), std::nullopt);

  EXPECT_EQ(rig.manager().commit_capture(HotkeySlot::Hold),
            std::unexpected(std::string("No captured hotkey for the requested action.")));
  EXPECT_EQ(rig.manager().commit_capture(HotkeySlot::Toggle), (HotkeyBinding{"Space", {.ctrl = true}}));
  EXPECT_EQ(rig.manager().commit_capture(HotkeySlot::Toggle), std::unexpected(std::string("No captured hotkey to keep.")));
  // The caller stores the binding; the engine's own is unchanged by the commit.
  EXPECT_EQ(rig.manager().toggle_binding(), settings::HotkeySettings{}.toggle_binding);
}

TEST(HotkeyManagerTest, ABindingInvalidForTheCommittedSlotStaysRecorded) {
  ManagerRig rig;
  {
    auto state = rig.state();
    state->captured = std::pair{HotkeySlot::Hold, HotkeyBinding{"Space", {}}};
  }
  EXPECT_EQ(rig.manager().commit_capture(HotkeySlot::Hold),
            std::unexpected(std::string("Hold-to-talk must include at least one modifier.")));
  EXPECT_TRUE(rig.state()->captured.has_value());
}

TEST(HotkeyManagerTest, CancelDeliversOnlyWhileACaptureRuns) {
  ManagerRig rig;
  rig.manager().cancel_capture();
  rig.manager().start_capture(HotkeySlot::Hold);
  rig.manager().cancel_capture();
  rig.manager().cancel_capture();
  ASSERT_TRUE(rig.wait_for_lines(2));
  // Each delivery runs on a thread of its own, so only the set is certain.
  Lines lines = rig.lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (Lines{"cancelled hold", "started hold"}));
  EXPECT_EQ(rig.manager().capture_slot(), std::nullopt);
}

TEST(HotkeyManagerTest, CaptureStartedDuringAnArmedFnHoldCancelsTheHold) {
  ManagerRig rig;
  rig.configure({});
  rig.start_listening();
  EXPECT_EQ(rig.press("Function"), false);  // Arm; the Fn hold timer is pending
  ASSERT_TRUE(rig.wait_for_lines(1));
  rig.manager().start_capture(HotkeySlot::Hold);
  ASSERT_TRUE(rig.wait_for_lines(3));
  rig.fire_timers();  // too late: no Down
  EXPECT_FALSE(rig.state()->fn_hold_active);
  EXPECT_EQ(rig.release("Function"), true);  // captured as Fn alone
  ASSERT_TRUE(rig.wait_for_lines(4));
  const Lines lines = rig.lines();
  EXPECT_EQ(lines.at(0), "arm");
  EXPECT_EQ((Lines{lines.at(1), lines.at(2)} == Lines{"arm_cancel", "started hold"} ||
             Lines{lines.at(1), lines.at(2)} == Lines{"started hold", "arm_cancel"}),
            true)
      << fmt::format("{}", fmt::join(lines, ", "));
  EXPECT_EQ(lines.at(3), "captured hold Function");
  EXPECT_EQ(lines.size(), 4u);
}

TEST(HotkeyManagerTest, CaptureStartedDuringAnActiveHoldEndsItWithUp) {
  ManagerRig rig;
  rig.configure({});
  rig.start_listening();
  EXPECT_EQ(rig.press("Function"), false);
  rig.fire_timers();
  ASSERT_TRUE(rig.wait_for_lines(2));  // arm, down
  rig.manager().start_capture(HotkeySlot::Toggle);
  ASSERT_TRUE(rig.wait_for_lines(4));
  EXPECT_EQ(rig.release("Function"), true);
  ASSERT_TRUE(rig.wait_for_lines(5));
  Lines lines = rig.lines();
  EXPECT_EQ((Lines{lines.at(0), lines.at(1)}), (Lines{"arm", "down fn_hold_timer"}));
  Lines middle{lines.at(2), lines.at(3)};
  std::sort(middle.begin(), middle.end());
  EXPECT_EQ(middle, (Lines{"started toggle", "up"}));
  EXPECT_EQ(lines.at(4), "captured toggle Function");
  EXPECT_TRUE(rig.state()->fired_keys.empty());
}

}  // namespace
}  // namespace orvix::core::hotkey
