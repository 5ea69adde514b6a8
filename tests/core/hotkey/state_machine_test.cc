#include "core/hotkey/state_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/hotkey/mouse_position.h"
#include "platform/headless/headless_key_tap.h"

namespace orvix::core::hotkey {
namespace {

using namespace std::chrono_literals;
using settings::HotkeyBinding;
using settings::HotkeyModifiers;
using settings::HotkeySettings;
using Lines = std::vector<std::string>;

std::string describe(const settings::HotkeyBinding& binding) {
  std::string text = binding.key;
  const auto& m = binding.modifiers;
  for (const auto& [on, name] : {std::pair{m.ctrl, "ctrl"}, {m.shift, "shift"}, {m.alt, "alt"}, {m.meta, "meta"},
                                 {m.fn_key, "fn"}}) {
    if (on) text += std::string(" ") + name;
  }
  return text;
}

// The state machine driven by hand: a clock that moves only when told, timers that fire when
// the clock passes them, and every dispatched action and delivered capture event written down
// in order as one line each.
class HotkeyRig {
 public:
  explicit HotkeyRig(const HotkeySettings& hotkeys = {}) {
    auto services = std::make_shared<HotkeyServices>();
    services->monotonic_now = [this] { return now_; };
    services->wall_now = [] { return base::SystemTime(std::chrono::seconds(1'700'000'000)); };
    services->start_timer = [this](std::chrono::milliseconds delay, std::function<void()> body) {
      timers_.push_back(Timer{now_ + delay, std::move(body)});
    };
    // As the engine's dispatch does: the timing note goes with Down and Toggle.
    services->dispatch = [this](HotkeyAction action, HotkeyDispatchValidation validation) {
      std::optional<HotkeyTiming> timing = lock()->take_timing_for(action);
      std::string line(as_str(action));
      if (timing) line += fmt::format(" {} {}ms", timing->origin, timing->trigger_latency_ms);
      output_.push_back(line);
      dispatches_.push_back(QueuedHotkeyDispatch{action, timing, validation});
    };
    services->deliver_capture = [](const HotkeyCaptureCallback& callback, HotkeySlot slot,
                                   HotkeyCaptureEvent event) { callback(event, slot); };
    context_ = HotkeyContext{std::make_shared<base::Guarded<HotkeyState>>(), services};
    auto state = lock();
    state->enabled = true;
    state->capture_callback = [this](const HotkeyCaptureEvent& event, HotkeySlot slot) {
      const std::string slot_name(as_str(slot));
      std::visit(
          [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, HotkeyCaptureEvent::Started>) output_.push_back("started " + slot_name);
            if constexpr (std::is_same_v<E, HotkeyCaptureEvent::Cancelled>) {
              output_.push_back("cancelled " + slot_name);
            }
            if constexpr (std::is_same_v<E, HotkeyCaptureEvent::Error>) {
              output_.push_back("error " + slot_name + " " + e.message);
            }
            if constexpr (std::is_same_v<E, HotkeyCaptureEvent::Captured>) {
              output_.push_back("captured " + slot_name + " " + describe(e.binding));
            }
          },
          event.value);
    };
    state.unlock();
    configure(hotkeys);
  }

  void configure(const HotkeySettings& hotkeys) {
    auto state = lock();
    state->hold_enabled = hotkeys.hold_enabled;
    state->toggle_enabled = hotkeys.toggle_enabled;
    state->hold_binding.reset();
    state->toggle_binding.reset();
    if (hotkeys.hold_binding) state->hold_binding = parse_binding(*hotkeys.hold_binding);
    if (hotkeys.toggle_binding) state->toggle_binding = parse_binding(*hotkeys.toggle_binding);
  }

  bool press(const std::string& key) { return handle_event(context_, HotkeyEvent::press(key_named(key))); }
  bool release(const std::string& key) { return handle_event(context_, HotkeyEvent::release(key_named(key))); }

  void wait(std::chrono::milliseconds duration) {
    const MonotonicTime until = now_ + duration;
    while (true) {
      auto next = std::min_element(timers_.begin(), timers_.end(),
                                   [](const Timer& a, const Timer& b) { return a.due < b.due; });
      if (next == timers_.end() || next->due > until) break;
      now_ = next->due;
      Timer timer = std::move(*next);
      timers_.erase(next);
      timer.body();
    }
    now_ = until;
  }

  Lines take_output() { return std::exchange(output_, {}); }
  const std::vector<QueuedHotkeyDispatch>& dispatches() const { return dispatches_; }
  const HotkeyContext& context() const { return context_; }
  base::Guarded<HotkeyState>::Guard lock() { return context_.state->lock_ignoring_poison(); }

 private:
  static HotkeyKey key_named(const std::string& name) {
    auto key = parse_stable_key_name(name);
    EXPECT_TRUE(key.has_value()) << name;
    return key.value_or(HotkeyKey::unknown(0));
  }

  struct Timer {
    MonotonicTime due;
    std::function<void()> body;
  };

  HotkeyContext context_;
  MonotonicTime now_ = MonotonicTime(std::chrono::hours(1));
  std::vector<Timer> timers_;
  std::vector<QueuedHotkeyDispatch> dispatches_;
  Lines output_;
};

// One step of a script: a key event with the hook's expected answer, or a wait; each with the
// lines it must produce, in order.
struct Step {
  enum class Op { Press, Release, Wait, Capture };
  Op op;
  std::string key;
  std::chrono::milliseconds duration{0};
  Lines expected;
  bool swallowed = false;
};

Step press(std::string key, Lines expected = {}, bool swallowed = false) {
  return {Step::Op::Press, std::move(key), 0ms, std::move(expected), swallowed};
}
Step release(std::string key, Lines expected = {}, bool swallowed = false) {
  return {Step::Op::Release, std::move(key), 0ms, std::move(expected), swallowed};
}
Step wait(std::chrono::milliseconds duration, Lines expected = {}) {
  return {Step::Op::Wait, "", duration, std::move(expected)};
}
// Enters capture mode for the slot named by `key` ("hold" or "toggle").
Step capture(std::string slot) { return {Step::Op::Capture, std::move(slot), 0ms, {}}; }

constexpr bool kSwallowed = true;

struct Script {
  const char* name;
  HotkeySettings hotkeys;
  std::vector<Step> steps;
};
void PrintTo(const Script& script, std::ostream* out) { *out << script.name; }

HotkeySettings with(std::optional<HotkeyBinding> hold, std::optional<HotkeyBinding> toggle) {
  HotkeySettings settings;
  settings.hold_binding = std::move(hold);
  settings.toggle_binding = std::move(toggle);
  return settings;
}

const HotkeyModifiers kNone{};
const HotkeyBinding kFnAlone{"Function", kNone};
const HotkeyBinding kFnSpace{"Space", {.fn_key = true}};
const HotkeySettings kDefaults;
const HotkeySettings kShiftLeftHold = with(HotkeyBinding{"ShiftLeft", kNone}, kFnSpace);
const HotkeySettings kChordHold = with(HotkeyBinding{"KeyD", {.ctrl = true, .alt = true}}, kFnSpace);
const HotkeySettings kMetaRightToggle = with(kFnAlone, HotkeyBinding{"MetaRight", kNone});
const HotkeySettings kSharedFn = with(kFnAlone, kFnAlone);
const HotkeySettings kSharedShift = with(HotkeyBinding{"ShiftLeft", kNone}, HotkeyBinding{"ShiftLeft", kNone});

class ScriptTest : public testing::TestWithParam<Script> {};

TEST_P(ScriptTest, Runs) {
  const Script& script = GetParam();
  HotkeyRig rig(script.hotkeys);
  for (size_t i = 0; i < script.steps.size(); ++i) {
    const Step& step = script.steps[i];
    const std::string where = fmt::format("step {} ({})", i + 1, step.key.empty() ? "wait" : step.key);
    switch (step.op) {
      case Step::Op::Press:
        EXPECT_EQ(rig.press(step.key), step.swallowed) << where << " swallowed";
        break;
      case Step::Op::Release:
        EXPECT_EQ(rig.release(step.key), step.swallowed) << where << " swallowed";
        break;
      case Step::Op::Wait:
        rig.wait(step.duration);
        break;
      case Step::Op::Capture:
        rig.lock()->capture = CaptureState{{}, *hotkey_slot_from_str(step.key), false};
        break;
    }
    EXPECT_EQ(rig.take_output(), step.expected) << where;
  }
}

INSTANTIATE_TEST_SUITE_P(
    DefaultBindings, ScriptTest,
    testing::Values(
        Script{"fn_held_arms_then_down_at_120ms",
               kDefaults,
               {press("Function", {"arm"}), wait(119ms), wait(1ms, {"down fn_hold_timer 120ms"}),
                release("Function", {"up"})}},
        Script{"fn_released_early_cancels_the_arm",
               kDefaults,
               {press("Function", {"arm"}), wait(60ms), release("Function", {"arm_cancel"}), wait(200ms)}},
        Script{"fn_space_within_120ms_toggles",
               kDefaults,
               {press("Function", {"arm"}), wait(50ms),
                press("Space", {"arm_cancel", "toggle toggle_keydown 0ms"}, kSwallowed),
                release("Space", {}, kSwallowed), wait(200ms), release("Function")}},
        Script{"fn_space_after_down_toggles_and_fn_release_still_ends_the_hold",
               kDefaults,
               {press("Function", {"arm"}), wait(120ms, {"down fn_hold_timer 120ms"}),
                press("Space", {"toggle toggle_keydown 0ms"}, kSwallowed), release("Space", {}, kSwallowed),
                release("Function", {"up"})}},
        Script{"space_repeat_while_fn_held_toggles_once",
               kDefaults,
               {press("Function", {"arm"}), press("Space", {"arm_cancel", "toggle toggle_keydown 0ms"}, kSwallowed),
                press("Space", {}, kSwallowed), press("Space", {}, kSwallowed), release("Space", {}, kSwallowed),
                release("Function")}},
        Script{"fallback_chord_ctrl_shift_space_holds",
               kDefaults,
               {press("ControlLeft"), press("ShiftRight"), press("Space", {"down fallback_hold 0ms"}, kSwallowed),
                press("Space", {}, kSwallowed), release("Space", {"up"}, kSwallowed), release("ShiftRight"),
                release("ControlLeft")}},
        Script{"fn_pressed_while_ctrl_held_does_not_arm",
               kDefaults,
               {press("ControlLeft"), press("Function"), wait(200ms), release("Function"), release("ControlLeft")}},
        Script{"ctrl_held_when_the_fn_timer_runs_stops_the_down",
               kDefaults,
               {press("Function", {"arm"}), press("ControlLeft"), wait(120ms), release("Function", {"arm_cancel"}),
                release("ControlLeft")}},
        Script{"ctrl_pressed_and_released_within_120ms_keeps_the_down",
               kDefaults,
               {press("Function", {"arm"}), wait(30ms), press("ControlLeft"), release("ControlLeft"),
                wait(90ms, {"down fn_hold_timer 120ms"}), release("Function", {"up"})}},
        Script{"another_key_with_fn_cancels_the_arm",
               kDefaults,
               {press("Function", {"arm"}), press("KeyA", {"arm_cancel"}), release("KeyA"), wait(200ms),
                release("Function")}},
        Script{"fn_pressed_again_restarts_the_hold",
               kDefaults,
               {press("Function", {"arm"}), wait(100ms), release("Function", {"arm_cancel"}),
                press("Function", {"arm"}), wait(20ms), wait(99ms), wait(1ms, {"down fn_hold_timer 120ms"}),
                release("Function", {"up"})}},
        Script{"fn_key_repeat_does_not_rearm",
               kDefaults,
               {press("Function", {"arm"}), wait(60ms), press("Function"), wait(60ms, {"down fn_hold_timer 120ms"}),
                release("Function", {"up"})}},
        Script{"plain_typing_passes_through",
               kDefaults,
               {press("KeyA"), release("KeyA"), press("Space"), release("Space"), press("ShiftLeft"),
                release("ShiftLeft")}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    ModifierAndChordHolds, ScriptTest,
    testing::Values(
        Script{"shift_left_alone_down_at_160ms",
               kShiftLeftHold,
               {press("ShiftLeft"), wait(159ms), wait(1ms, {"down modifier_hold_timer 160ms"}),
                release("ShiftLeft", {"up"})}},
        Script{"shift_left_released_early_gives_nothing",
               kShiftLeftHold,
               {press("ShiftLeft"), wait(100ms), release("ShiftLeft"), wait(100ms)}},
        Script{"another_key_within_160ms_cancels_the_down",
               kShiftLeftHold,
               {press("ShiftLeft"), wait(100ms), press("KeyA"), wait(100ms), release("KeyA"),
                release("ShiftLeft")}},
        Script{"another_modifier_within_160ms_cancels_the_down",
               kShiftLeftHold,
               {press("ShiftLeft"), press("ControlLeft"), release("ControlLeft"), wait(200ms),
                release("ShiftLeft")}},
        Script{"shift_left_with_ctrl_already_held_never_starts",
               kShiftLeftHold,
               {press("ControlLeft"), press("ShiftLeft"), wait(200ms), release("ShiftLeft"),
                release("ControlLeft")}},
        Script{"shift_right_is_not_shift_left",
               kShiftLeftHold,
               {press("ShiftRight"), wait(200ms), release("ShiftRight")}},
        Script{"a_key_after_the_down_keeps_the_hold",
               kShiftLeftHold,
               {press("ShiftLeft"), wait(160ms, {"down modifier_hold_timer 160ms"}), press("KeyA"), release("KeyA"),
                release("ShiftLeft", {"up"})}},
        Script{"chord_hold_down_on_press_up_on_release",
               kChordHold,
               {press("ControlLeft"), press("Alt"), press("KeyD", {"down hold_keydown 0ms"}, kSwallowed),
                press("KeyD", {}, kSwallowed), release("KeyD", {"up"}, kSwallowed), release("Alt"),
                release("ControlLeft")}},
        Script{"chord_hold_ends_on_its_key_after_the_modifiers_went_up",
               kChordHold,
               {press("ControlLeft"), press("Alt"), press("KeyD", {"down hold_keydown 0ms"}, kSwallowed),
                release("ControlLeft"), release("Alt"), release("KeyD", {"up"}, kSwallowed)}},
        Script{"chord_hold_needs_exactly_its_modifiers",
               kChordHold,
               {press("ControlLeft"), press("KeyD"), release("KeyD"), press("Alt"), press("ShiftLeft"),
                press("KeyD"), release("KeyD")}},
        Script{"no_fallback_chord_for_a_chord_hold",
               kChordHold,
               {press("ControlLeft"), press("ShiftLeft"), press("Space"), release("Space")}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Toggles, ScriptTest,
    testing::Values(
        Script{"meta_right_alone_toggles_on_a_clean_release",
               kMetaRightToggle,
               {press("MetaRight"), release("MetaRight", {"toggle self_releasing_toggle 0ms"}, kSwallowed)}},
        Script{"a_letter_between_press_and_release_gives_nothing",
               kMetaRightToggle,
               {press("MetaRight"), press("KeyC"), release("KeyC"), release("MetaRight")}},
        Script{"meta_right_with_ctrl_held_gives_nothing",
               kMetaRightToggle,
               {press("ControlLeft"), press("MetaRight"), release("MetaRight"), release("ControlLeft")}},
        Script{"toggle_disabled_gives_nothing",
               [] {
                 HotkeySettings s = kMetaRightToggle;
                 s.toggle_enabled = false;
                 return s;
               }(),
               {press("MetaRight"), release("MetaRight")}},
        Script{"fn_toggle_alone_without_hold",
               [] {
                 HotkeySettings s = with(std::nullopt, kFnAlone);
                 return s;
               }(),
               {press("Function"), wait(200ms), release("Function", {"toggle self_releasing_toggle 0ms"}, kSwallowed)}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    SharedBinding, ScriptTest,
    testing::Values(
        Script{"short_press_toggles_on_release",
               kSharedFn,
               {press("Function", {}, kSwallowed), wait(90ms),
                release("Function", {"toggle shared_press_release 90ms"}, kSwallowed), wait(200ms)}},
        Script{"press_179ms_still_toggles",
               kSharedFn,
               {press("Function", {}, kSwallowed), wait(179ms),
                release("Function", {"toggle shared_press_release 179ms"}, kSwallowed)}},
        Script{"press_held_180ms_holds",
               kSharedFn,
               {press("Function", {}, kSwallowed), wait(180ms, {"down shared_hold_timer 180ms"}),
                release("Function", {"up"}, kSwallowed)}},
        Script{"a_modifier_meanwhile_interrupts",
               kSharedFn,
               {press("Function", {}, kSwallowed), wait(50ms), press("ControlLeft"), release("ControlLeft"),
                wait(200ms), release("Function", {}, kSwallowed)}},
        Script{"a_letter_meanwhile_interrupts",
               kSharedFn,
               {press("Function", {}, kSwallowed), press("KeyA"), release("KeyA"), wait(200ms),
                release("Function", {}, kSwallowed)}},
        Script{"modifier_alone_shared_key_is_swallowed_for_the_whole_press",
               kSharedShift,
               {press("ShiftLeft", {}, kSwallowed), wait(100ms),
                release("ShiftLeft", {"toggle shared_press_release 100ms"}, kSwallowed), press("ShiftLeft", {}, kSwallowed),
                wait(180ms, {"down shared_hold_timer 180ms"}), release("ShiftLeft", {"up"}, kSwallowed)}},
        Script{"shared_needs_both_switches",
               [] {
                 HotkeySettings s = kSharedFn;
                 s.toggle_enabled = false;
                 return s;
               }(),
               {press("Function", {"arm"}), wait(120ms, {"down fn_hold_timer 120ms"}), release("Function", {"up"})}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Capture, ScriptTest,
    testing::Values(
        Script{"escape_cancels",
               kDefaults,
               {capture("hold"), press("ControlLeft", {}, kSwallowed), press("Escape", {"cancelled hold"}, kSwallowed),
                release("Escape"), release("ControlLeft"), press("KeyA"), release("KeyA")}},
        Script{"toggle_space_alone_is_refused_then_ctrl_space_captured",
               kDefaults,
               {capture("toggle"), press("Space", {"error toggle Toggle must include at least one modifier."}, kSwallowed),
                release("Space", {}, kSwallowed), press("ShiftLeft", {}, kSwallowed), release("ShiftLeft", {}, kSwallowed),
                press("ControlLeft", {}, kSwallowed), press("Space", {"captured toggle Space ctrl"}, kSwallowed),
                release("Space"), release("ControlLeft")}},
        Script{"fn_alone_captured_on_its_release",
               kDefaults,
               {capture("hold"), press("Function", {}, kSwallowed), wait(200ms),
                release("Function", {"captured hold Function"}, kSwallowed), press("Function", {"arm"})}},
        Script{"fn_chord_captured_on_the_key_press",
               kDefaults,
               {capture("toggle"), press("Function", {}, kSwallowed), press("Space", {"captured toggle Space fn"}, kSwallowed),
                release("Space"), release("Function")}},
        Script{"modifier_alone_captured_on_release",
               kDefaults,
               {capture("toggle"), press("MetaRight", {}, kSwallowed),
                release("MetaRight", {"captured toggle MetaRight"}, kSwallowed)}},
        Script{"hold_chord_with_shift",
               kDefaults,
               {capture("hold"), press("ShiftLeft", {}, kSwallowed), press("KeyA", {"captured hold KeyA shift"}, kSwallowed),
                release("KeyA"), release("ShiftLeft")}},
        Script{"escape_reserved_even_with_modifiers_cancels",
               kDefaults,
               {capture("toggle"), press("ShiftLeft", {}, kSwallowed), press("MetaLeft", {}, kSwallowed),
                press("Escape", {"cancelled toggle"}, kSwallowed)}},
        Script{"capture_starting_while_fn_armed_only_cancels_the_arm",
               kDefaults,
               {press("Function", {"arm"}), capture("hold"), wait(50ms),
                release("Function", {"arm_cancel", "captured hold Function"}, kSwallowed), wait(200ms)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HotkeyStateMachine, TimerDownsCarryTheirValidation) {
  HotkeyRig fn(kDefaults);
  fn.press("Function");
  fn.wait(120ms);
  const uint64_t fn_generation = fn.lock()->fn_generation;
  ASSERT_EQ(fn.dispatches().size(), 2u);
  EXPECT_EQ(fn.dispatches()[0].validation, HotkeyDispatchValidation(NoValidation{}));
  EXPECT_EQ(fn.dispatches()[1].validation, HotkeyDispatchValidation(FnHoldValidation{fn_generation}));
  EXPECT_EQ(fn.dispatches()[1].timing, (HotkeyTiming{"down", "fn_hold_timer", 120}));

  HotkeyRig modifier(kShiftLeftHold);
  modifier.press("ShiftLeft");
  modifier.wait(160ms);
  ASSERT_EQ(modifier.dispatches().size(), 1u);
  EXPECT_EQ(modifier.dispatches()[0].validation,
            HotkeyDispatchValidation(ModifierHoldValidation{modifier.lock()->modifier_generation, NamedKey::ShiftLeft}));

  HotkeyRig shared(kSharedFn);
  shared.press("Function");
  shared.wait(180ms);
  ASSERT_EQ(shared.dispatches().size(), 1u);
  EXPECT_EQ(shared.dispatches()[0].validation,
            HotkeyDispatchValidation(SharedHoldValidation{shared.lock()->shared_generation, NamedKey::Function}));
}

TEST(HotkeyStateMachine, OneEventDispatchesInTheFixedOrder) {
  // The Space press both cancels the arm and toggles: ArmCancel goes first.
  HotkeyRig rig(kDefaults);
  rig.press("Function");
  rig.take_output();
  rig.press("Space");
  ASSERT_EQ(rig.dispatches().size(), 3u);
  EXPECT_EQ(rig.dispatches()[1].action, HotkeyAction::ArmCancel);
  EXPECT_EQ(rig.dispatches()[1].timing, std::nullopt);
  EXPECT_EQ(rig.dispatches()[2].action, HotkeyAction::Toggle);
  EXPECT_EQ(rig.dispatches()[2].timing, (HotkeyTiming{"toggle", "toggle_keydown", 0}));
}

TEST(HotkeyStateMachine, DisabledPassesEverythingAndTracksNothing) {
  HotkeyRig rig(kDefaults);
  rig.lock()->enabled = false;
  EXPECT_FALSE(rig.press("ControlLeft"));
  EXPECT_FALSE(rig.press("Function"));
  EXPECT_FALSE(rig.press("Space"));
  rig.wait(200ms);
  EXPECT_EQ(rig.take_output(), Lines{});
  {
    auto state = rig.lock();
    EXPECT_EQ(state->pressed, PressedModifiers{});
    EXPECT_FALSE(state->fn_pressed);
    EXPECT_TRUE(state->fired_keys.empty());
    EXPECT_EQ(state->heartbeat_at, std::nullopt);
    EXPECT_EQ(state->last_raw_event_at, std::nullopt);
    state->capture = CaptureState{{}, HotkeySlot::Hold, false};
  }
  // Capture mode does not swallow while disabled either.
  EXPECT_FALSE(rig.press("KeyA"));
  EXPECT_EQ(rig.take_output(), Lines{});
}

TEST(HotkeyStateMachine, KeyEventsStampTheHeartbeat) {
  HotkeyRig rig(kDefaults);
  rig.press("KeyA");
  auto state = rig.lock();
  EXPECT_EQ(state->heartbeat_at, base::SystemTime(std::chrono::seconds(1'700'000'000)));
  EXPECT_EQ(state->last_raw_event_at, state->heartbeat_at);
}

TEST(HotkeyStateMachine, CaptureRecordsTheBindingAndEnds) {
  HotkeyRig rig(kDefaults);
  rig.lock()->capture = CaptureState{{}, HotkeySlot::Toggle, false};
  rig.press("Space");
  {
    auto state = rig.lock();
    ASSERT_TRUE(state->capture.has_value());
    EXPECT_TRUE(state->capture->rejected_key_seen);
    EXPECT_EQ(state->captured, std::nullopt);
  }
  rig.press("ControlRight");
  rig.press("Space");
  auto state = rig.lock();
  EXPECT_EQ(state->capture.has_value(), false);
  ASSERT_TRUE(state->captured.has_value());
  EXPECT_EQ(state->captured->first, HotkeySlot::Toggle);
  EXPECT_EQ(state->captured->second, (HotkeyBinding{"Space", {.ctrl = true}}));
}

TEST(HotkeyStateMachine, CaptureWithoutCallbackStillRecords) {
  HotkeyRig rig(kDefaults);
  {
    auto state = rig.lock();
    state->capture_callback = nullptr;
    state->capture = CaptureState{{}, HotkeySlot::Hold, false};
  }
  EXPECT_TRUE(rig.press("Function"));
  EXPECT_TRUE(rig.release("Function"));
  EXPECT_EQ(rig.take_output(), Lines{});
  EXPECT_EQ(rig.lock()->captured, (std::pair{HotkeySlot::Hold, HotkeyBinding{"Function", {}}}));
}

TEST(HotkeyStateMachine, UnparsedBindingNeverMatchesByKey) {
  HotkeyRig rig(with(HotkeyBinding{"Bogus", {.ctrl = true}}, HotkeyBinding{"Nope", {.ctrl = true}}));
  rig.press("ControlLeft");
  EXPECT_FALSE(rig.press("Unknown:0"));
  EXPECT_FALSE(rig.release("Unknown:0"));
  EXPECT_EQ(rig.take_output(), Lines{});
}

TEST(HotkeyStateMachine, UnnamedKeysBindByCode) {
  HotkeyRig rig(with(HotkeyBinding{"Unknown:201", {.alt = true}}, kFnSpace));
  rig.press("Alt");
  EXPECT_FALSE(rig.press("Unknown:202"));
  EXPECT_TRUE(rig.press("Unknown:201"));
  EXPECT_TRUE(rig.release("Unknown:201"));
  EXPECT_EQ(rig.take_output(), (Lines{"down hold_keydown 0ms", "up"}));
}

TEST(HotkeyStateMachine, BindingsChangedDuringASharedPressCanStillEndTheHold) {
  HotkeyRig rig(kSharedFn);
  rig.press("Function");
  rig.wait(180ms);
  EXPECT_EQ(rig.take_output(), Lines{"down shared_hold_timer 180ms"});
  rig.lock()->toggle_enabled = false;  // no longer shared
  EXPECT_TRUE(rig.release("Function"));
  EXPECT_EQ(rig.take_output(), Lines{"up"});
  EXPECT_EQ(rig.lock()->shared_key, std::nullopt);

  HotkeyRig short_press(kSharedFn);
  short_press.press("Function");
  short_press.lock()->toggle_enabled = false;
  EXPECT_TRUE(short_press.release("Function"));
  EXPECT_EQ(short_press.take_output(), Lines{});  // never a toggle once the binding is gone
}

TEST(HotkeyStateMachine, MouseMovesStoreFinitePositionsOnly) {
  HotkeyRig rig(kDefaults);
  EXPECT_FALSE(handle_event(rig.context(), HotkeyEvent::mouse_move(120.5, 48)));
  const uint64_t seq = LAST_MOUSE_SEQ.load();
  EXPECT_NE(seq, 0u);
  EXPECT_EQ(last_mouse_position(), (MousePosition{120.5, 48}));

  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(handle_event(rig.context(), HotkeyEvent::mouse_move(inf, 1)));
  EXPECT_FALSE(handle_event(rig.context(), HotkeyEvent::mouse_move(1, nan)));
  EXPECT_EQ(LAST_MOUSE_SEQ.load(), seq);
  EXPECT_EQ(last_mouse_position(), (MousePosition{120.5, 48}));

  // Positions are kept while the hotkeys are off too; other events pass untouched.
  rig.lock()->enabled = false;
  EXPECT_FALSE(handle_event(rig.context(), HotkeyEvent::mouse_move(-3, 7.25)));
  EXPECT_GT(LAST_MOUSE_SEQ.load(), seq);
  EXPECT_EQ(last_mouse_position(), (MousePosition{-3, 7.25}));
  EXPECT_FALSE(handle_event(rig.context(), HotkeyEvent{}));
  EXPECT_EQ(rig.take_output(), Lines{});
}

TEST(HotkeyStateMachine, MousePositionReadsNeverTear) {
  // One writer stores pairs (v, -v); a reader must never see coordinates of two different stores.
  store_mouse_position(0, 0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (double v = 1; !stop.load(); v += 1) store_mouse_position(v, -v);
  });
  int torn = 0;
  for (int i = 0; i < 200000; ++i) {
    const auto position = last_mouse_position();
    if (!position || position->x != -position->y) ++torn;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(torn, 0);
}

TEST(HotkeyStateMachine, DrivenByTheHeadlessKeyTap) {
  // The tap reports keys by their stable names; unnamed keys by code.
  HotkeyRig rig(kDefaults);
  platform::HeadlessKeyTap tap;
  std::thread grab([&] {
    (void)tap.grab([&](const platform::KeyEvent& event) {
      return handle_event(rig.context(), hotkey_event_from_tap(event));
    });
  });
  ASSERT_TRUE(tap.wait_until_grabbing(5s));
  using Tap = platform::KeyEvent;
  EXPECT_EQ(tap.inject(Tap{Tap::Kind::key_press, "Function", 0}), false);
  EXPECT_EQ(tap.inject(Tap{Tap::Kind::key_press, "Space", 65}), true);
  EXPECT_EQ(tap.inject(Tap{Tap::Kind::key_release, "Space", 65}), true);
  EXPECT_EQ(tap.inject(Tap{Tap::Kind::key_release, "Function", 0}), false);
  EXPECT_EQ(tap.inject(Tap{Tap::Kind::key_press, std::nullopt, 191}), false);
  EXPECT_EQ(tap.inject(Tap{Tap::Kind::mouse_move, std::nullopt, 0, 5, 6}), false);
  tap.end_grab();
  grab.join();
  EXPECT_EQ(rig.take_output(), (Lines{"arm", "arm_cancel", "toggle toggle_keydown 0ms"}));
}

TEST(HotkeyStateMachine, SystemServicesRunTimersAndCaptureDeliveryOffTheCallingThread) {
  HotkeyServices services = system_hotkey_services();
  ASSERT_TRUE(services.monotonic_now && services.wall_now && services.start_timer && services.deliver_capture);
  EXPECT_FALSE(services.dispatch);

  auto timer_thread = std::make_shared<std::promise<std::thread::id>>();
  auto timer_ran = timer_thread->get_future();
  services.start_timer(1ms, [timer_thread] { timer_thread->set_value(std::this_thread::get_id()); });
  ASSERT_EQ(timer_ran.wait_for(10s), std::future_status::ready);
  EXPECT_NE(timer_ran.get(), std::this_thread::get_id());

  auto delivered = std::make_shared<std::promise<std::string>>();
  auto capture_ran = delivered->get_future();
  services.deliver_capture(
      [delivered](const HotkeyCaptureEvent& event, HotkeySlot slot) {
        delivered->set_value(std::string(as_str(slot)) +
                             (std::holds_alternative<HotkeyCaptureEvent::Cancelled>(event.value) ? " cancelled" : ""));
      },
      HotkeySlot::Toggle, HotkeyCaptureEvent{HotkeyCaptureEvent::Cancelled{}});
  ASSERT_EQ(capture_ran.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(capture_ran.get(), "toggle cancelled");
}

}  // namespace
}  // namespace orvix::core::hotkey
