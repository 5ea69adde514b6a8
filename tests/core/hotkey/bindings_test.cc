#include "core/hotkey/bindings.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orvix::core::hotkey {
namespace {

using settings::HotkeyBinding;
using settings::HotkeyModifiers;

constexpr HotkeyModifiers kNone{};
constexpr HotkeyModifiers kCtrl{.ctrl = true};
constexpr HotkeyModifiers kShift{.shift = true};
constexpr HotkeyModifiers kFn{.fn_key = true};
constexpr HotkeyModifiers kCtrlShift{.ctrl = true, .shift = true};

struct Validation {
  const char* name;
  HotkeyBinding binding;
  bool for_toggle;
  const char* message;  // empty: valid
};
void PrintTo(const Validation& c, std::ostream* out) { *out << c.name; }

class ValidateBindingTest : public testing::TestWithParam<Validation> {};

TEST_P(ValidateBindingTest, Judges) {
  const Validation& v = GetParam();
  const auto result = validate_binding(v.binding, v.for_toggle);
  if (std::string(v.message).empty()) {
    EXPECT_TRUE(result.has_value()) << result.error();
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), v.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bindings, ValidateBindingTest,
    testing::Values(
        Validation{"empty", {"", kNone}, true, "Missing key"},
        Validation{"blanks_only", {" \t ", kCtrl}, false, "Missing key"},
        Validation{"unicode_blank_only", {"\u3000", kCtrl}, true, "Missing key"},
        Validation{"escape_toggle", {"Escape", kCtrl}, true, "Escape is reserved for cancelling capture."},
        Validation{"escape_hold", {"Escape", kNone}, false, "Escape is reserved for cancelling capture."},
        Validation{"leading_blank", {" Space", kCtrl}, true, "Unsupported key."},
        Validation{"lower_case", {"space", kCtrl}, false, "Unsupported key."},
        Validation{"unknown_name", {"Hyper", kCtrl}, false, "Unsupported key."},
        Validation{"fn_toggle_with_flag", {"Function", kShift}, true, "Fn toggle must use Fn alone."},
        Validation{"fn_toggle_with_fn_flag", {"Function", kFn}, true, "Fn toggle must use Fn alone."},
        Validation{"fn_toggle_alone", {"Function", kNone}, true, ""},
        Validation{"modifier_toggle_with_flag", {"MetaRight", kCtrl}, true,
                   "Modifier toggle must use the modifier key alone."},
        Validation{"modifier_toggle_alone", {"MetaRight", kNone}, true, ""},
        Validation{"toggle_without_modifier", {"Space", kNone}, true, "Toggle must include at least one modifier."},
        Validation{"toggle_with_fn", {"Space", kFn}, true, ""},
        Validation{"toggle_chord", {"KeyD", kCtrlShift}, true, ""},
        Validation{"fn_hold_with_flag", {"Function", kShift}, false, "Fn hold-to-talk must be Fn alone."},
        Validation{"fn_hold_alone", {"Function", kNone}, false, ""},
        Validation{"modifier_hold_with_flag", {"ShiftLeft", kCtrl}, false,
                   "Modifier hold-to-talk must use the modifier key alone."},
        Validation{"modifier_hold_alone", {"ShiftLeft", kNone}, false, ""},
        Validation{"hold_without_modifier", {"F5", kNone}, false, "Hold-to-talk must include at least one modifier."},
        Validation{"hold_with_fn", {"Space", kFn}, false, ""},
        Validation{"alias_key", {"ArrowUp", kCtrl}, false, ""},
        Validation{"unnamed_key_without_modifier", {"Unknown:63", kNone}, true,
                   "Toggle must include at least one modifier."},
        Validation{"unnamed_key_with_modifier", {"Unknown:63", kCtrl}, false, "" }),
    [](const auto& info) { return std::string(info.param.name); });

ParsedHotkeyBinding parsed(const char* key, HotkeyModifiers modifiers) { return parse_binding({key, modifiers}); }

TEST(BindingShapes, FnAloneModifierAloneAndChords) {
  EXPECT_TRUE(is_fn_alone_binding(parsed("Function", kNone)));
  EXPECT_FALSE(is_fn_alone_binding(parsed("Function", kShift)));
  EXPECT_TRUE(is_modifier_alone_binding(parsed("ShiftLeft", kNone)));
  EXPECT_FALSE(is_modifier_alone_binding(parsed("ShiftLeft", kCtrl)));
  EXPECT_FALSE(is_modifier_alone_binding(parsed("Function", kNone)));
  EXPECT_FALSE(is_modifier_alone_binding(parsed("Space", kNone)));
  EXPECT_TRUE(is_self_releasing_single_key_binding(parsed("Function", kNone)));
  EXPECT_TRUE(is_self_releasing_single_key_binding(parsed("AltGr", kNone)));
  EXPECT_FALSE(is_self_releasing_single_key_binding(parsed("Space", kFn)));
  EXPECT_FALSE(is_self_releasing_single_key_binding(parsed("Bogus", kNone)));
  EXPECT_EQ(parsed("Bogus", kCtrl).key, std::nullopt);
  EXPECT_EQ(parsed("Enter", kCtrl).key, HotkeyKey(NamedKey::Return));
}

struct Match {
  const char* name;
  HotkeyBinding binding;
  NamedKey event_key;
  PressedModifiers pressed;
  bool fn_pressed;
  bool matches;
};
void PrintTo(const Match& c, std::ostream* out) { *out << c.name; }

class MatchTest : public testing::TestWithParam<Match> {};

TEST_P(MatchTest, BindingAndSharedPredicatesAgree) {
  const Match& m = GetParam();
  const ParsedHotkeyBinding binding = parse_binding(m.binding);
  EXPECT_EQ(binding_matches_for_event(binding, m.event_key, m.pressed, m.fn_pressed), m.matches);
  EXPECT_EQ(shared_binding_matches_for_event(binding.key, binding.binding.modifiers, m.event_key, m.pressed,
                                             m.fn_pressed),
            m.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Events, MatchTest,
    testing::Values(
        Match{"fn_alone_on_fn", {"Function", kNone}, NamedKey::Function, {}, true, true},
        Match{"fn_alone_ignores_fn_flag", {"Function", kNone}, NamedKey::Function, {}, false, true},
        Match{"fn_alone_with_ctrl_held", {"Function", kNone}, NamedKey::Function, {.ctrl = true}, true, false},
        Match{"fn_alone_other_key_with_fn", {"Function", kNone}, NamedKey::KeyA, {}, true, false},
        Match{"fn_alone_other_key_plain", {"Function", kNone}, NamedKey::KeyA, {}, false, true},
        Match{"shift_alone_own_flag_ignored", {"ShiftLeft", kNone}, NamedKey::ShiftLeft, {.shift = true}, false, true},
        Match{"shift_alone_with_ctrl", {"ShiftLeft", kNone}, NamedKey::ShiftLeft, {.ctrl = true, .shift = true},
              false, false},
        Match{"shift_alone_with_fn", {"ShiftLeft", kNone}, NamedKey::ShiftLeft, {.shift = true}, true, false},
        Match{"shift_alone_right_shift_event", {"ShiftLeft", kNone}, NamedKey::ShiftRight, {.shift = true}, false,
              false},
        Match{"chord_exact", {"Space", kCtrlShift}, NamedKey::Space, {.ctrl = true, .shift = true}, false, true},
        Match{"chord_extra_alt", {"Space", kCtrlShift}, NamedKey::Space, {.ctrl = true, .shift = true, .alt = true},
              false, false},
        Match{"chord_missing_shift", {"Space", kCtrlShift}, NamedKey::Space, {.ctrl = true}, false, false},
        Match{"chord_fn_flag", {"Space", kFn}, NamedKey::Space, {}, true, true},
        Match{"chord_fn_flag_without_fn", {"Space", kFn}, NamedKey::Space, {}, false, false},
        Match{"chord_fn_held_not_wanted", {"Space", kCtrl}, NamedKey::Space, {.ctrl = true}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Matching, SharedFnShapeFollowsTheParsedKey) {
  // The shared binding is Fn alone by its parsed key; a key that did not parse has no shape.
  EXPECT_TRUE(shared_binding_matches_for_event(HotkeyKey(NamedKey::Function), kNone, NamedKey::Function,
                                               {}, true));
  EXPECT_FALSE(shared_binding_matches_for_event(std::nullopt, kNone, NamedKey::Function, {}, true));
}

TEST(Matching, ModifiersIgnoringThePressedKey) {
  // The event key's own kind is left out; every other flag and Fn must equal the binding's.
  EXPECT_TRUE(modifiers_match_ignoring_pressed_key({.shift = true}, NamedKey::ShiftLeft, kNone, false));
  EXPECT_TRUE(modifiers_match_ignoring_pressed_key({.shift = true}, NamedKey::ShiftRight, kNone, false));
  EXPECT_FALSE(modifiers_match_ignoring_pressed_key({.ctrl = true, .shift = true}, NamedKey::ShiftLeft, kNone,
                                                    false));
  EXPECT_FALSE(modifiers_match_ignoring_pressed_key({.shift = true}, NamedKey::ShiftLeft, kNone, true));
  EXPECT_TRUE(modifiers_match_ignoring_pressed_key({.ctrl = true}, NamedKey::KeyA, kCtrl, false));
  EXPECT_FALSE(modifiers_match_ignoring_pressed_key({.shift = true}, NamedKey::KeyA, kNone, false));
  EXPECT_TRUE(modifiers_match_ignoring_pressed_key({}, NamedKey::Space, kFn, true));
}

struct Fallback {
  const char* name;
  std::optional<HotkeyBinding> hold;
  std::optional<HotkeyBinding> toggle;
  bool exists;
};
void PrintTo(const Fallback& c, std::ostream* out) { *out << c.name; }

class FallbackTest : public testing::TestWithParam<Fallback> {};

TEST_P(FallbackTest, Chord) {
  const Fallback& f = GetParam();
  const auto chord = fallback_hold_binding(f.hold, f.toggle);
  if (!f.exists) {
    EXPECT_EQ(chord, std::nullopt);
  } else {
    EXPECT_EQ(chord, (HotkeyChord{NamedKey::Space, kCtrlShift}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bindings, FallbackTest,
    testing::Values(Fallback{"fn_hold_fn_space_toggle", HotkeyBinding{"Function", kNone},
                             HotkeyBinding{"Space", kFn}, true},
                    Fallback{"fn_hold_no_toggle", HotkeyBinding{"Function", kNone}, std::nullopt, true},
                    Fallback{"toggle_is_the_chord", HotkeyBinding{"Function", kNone},
                             HotkeyBinding{"Space", kCtrlShift}, false},
                    Fallback{"toggle_chord_plus_alt", HotkeyBinding{"Function", kNone},
                             HotkeyBinding{"Space", {.ctrl = true, .shift = true, .alt = true}}, true},
                    Fallback{"fn_hold_with_shift", HotkeyBinding{"Function", kShift}, HotkeyBinding{"Space", kFn},
                             false},
                    Fallback{"modifier_hold", HotkeyBinding{"ShiftLeft", kNone}, HotkeyBinding{"Space", kFn}, false},
                    Fallback{"no_hold", std::nullopt, HotkeyBinding{"Space", kFn}, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct Reservation {
  const char* name;
  std::optional<HotkeyBinding> hold;
  bool hold_enabled;
  std::optional<HotkeyBinding> toggle;
  bool toggle_enabled;
  std::vector<HotkeyChord> chords;
};
void PrintTo(const Reservation& c, std::ostream* out) { *out << c.name; }

class ReservationTest : public testing::TestWithParam<Reservation> {};

TEST_P(ReservationTest, Chords) {
  const Reservation& r = GetParam();
  EXPECT_EQ(chords_to_reserve(r.hold, r.hold_enabled, r.toggle, r.toggle_enabled), r.chords);
}

const HotkeyChord kCtrlShiftSpace{NamedKey::Space, kCtrlShift};
const HotkeyChord kCtrlA{NamedKey::KeyA, kCtrl};
const HotkeyChord kShiftF5{NamedKey::F5, kShift};

INSTANTIATE_TEST_SUITE_P(
    Bindings, ReservationTest,
    testing::Values(
        // The defaults: the Fn chord toggle is left out, the fallback hold chord is reserved.
        Reservation{"defaults", HotkeyBinding{"Function", kNone}, true, HotkeyBinding{"Space", kFn}, true,
                    {kCtrlShiftSpace}},
        Reservation{"two_chords", HotkeyBinding{"KeyA", kCtrl}, true, HotkeyBinding{"F5", kShift}, true,
                    {kCtrlA, kShiftF5}},
        Reservation{"disabled_hold", HotkeyBinding{"KeyA", kCtrl}, false, HotkeyBinding{"F5", kShift}, true,
                    {kShiftF5}},
        Reservation{"disabled_fn_hold_has_no_fallback", HotkeyBinding{"Function", kNone}, false,
                    HotkeyBinding{"F5", kShift}, true, {kShiftF5}},
        Reservation{"disabled_toggle", HotkeyBinding{"KeyA", kCtrl}, true, HotkeyBinding{"F5", kShift}, false,
                    {kCtrlA}},
        Reservation{"shared_binding_once", HotkeyBinding{"KeyA", kCtrl}, true, HotkeyBinding{"KeyA", kCtrl}, true,
                    {kCtrlA}},
        Reservation{"toggle_is_the_fallback_chord", HotkeyBinding{"Function", kNone}, true,
                    HotkeyBinding{"Space", kCtrlShift}, true, {kCtrlShiftSpace}},
        Reservation{"modifier_alone_and_plain_key", HotkeyBinding{"ShiftLeft", kNone}, true,
                    HotkeyBinding{"F5", kNone}, true, {}},
        Reservation{"fn_with_a_modifier", HotkeyBinding{"KeyA", {.ctrl = true, .fn_key = true}}, true, std::nullopt,
                    false, {}},
        Reservation{"unparsed_or_unnamed_key", HotkeyBinding{"Keya", kCtrl}, true, HotkeyBinding{"Unknown:200", kCtrl},
                    true, {}},
        Reservation{"nothing_bound", std::nullopt, true, std::nullopt, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct Pressable {
  const char* name;
  std::optional<HotkeyBinding> hold;
  std::optional<HotkeyBinding> toggle;
  bool keyboard_sends_fn;
  std::optional<HotkeyBinding> hold_pressed;
  std::optional<HotkeyBinding> toggle_pressed;
};
void PrintTo(const Pressable& c, std::ostream* out) { *out << c.name; }

class PressableTest : public testing::TestWithParam<Pressable> {};

TEST_P(PressableTest, WhatTheUserPresses) {
  const Pressable& p = GetParam();
  EXPECT_EQ(pressable_binding(HotkeySlot::Hold, p.hold, p.toggle, p.keyboard_sends_fn), p.hold_pressed);
  EXPECT_EQ(pressable_binding(HotkeySlot::Toggle, p.hold, p.toggle, p.keyboard_sends_fn), p.toggle_pressed);
}

const HotkeyBinding kFnAlone{"Function", kNone};
const HotkeyBinding kFnSpace{"Space", kFn};
const HotkeyBinding kCtrlShiftSpaceBinding{"Space", kCtrlShift};

INSTANTIATE_TEST_SUITE_P(
    Bindings, PressableTest,
    testing::Values(
        // The defaults where the keyboard keeps Fn: the hold is pressed as its fallback chord, and
        // the Fn + Space toggle cannot be pressed at all.
        Pressable{"defaults_without_fn", kFnAlone, kFnSpace, false, kCtrlShiftSpaceBinding, std::nullopt},
        Pressable{"defaults_with_fn", kFnAlone, kFnSpace, true, kFnAlone, kFnSpace},
        // The toggle took the fallback chord: nothing presses the Fn hold.
        Pressable{"toggle_is_the_fallback_chord", kFnAlone, kCtrlShiftSpaceBinding, false, std::nullopt,
                  kCtrlShiftSpaceBinding},
        Pressable{"recorded_chords_stay", HotkeyBinding{"KeyK", kCtrlShift}, HotkeyBinding{"AltGr", kNone}, false,
                  HotkeyBinding{"KeyK", kCtrlShift}, HotkeyBinding{"AltGr", kNone}},
        Pressable{"fn_toggle_alone", HotkeyBinding{"ShiftLeft", kNone}, kFnAlone, false,
                  HotkeyBinding{"ShiftLeft", kNone}, std::nullopt},
        Pressable{"fn_chord_hold_has_no_fallback", HotkeyBinding{"KeyA", {.ctrl = true, .fn_key = true}},
                  std::nullopt, false, std::nullopt, std::nullopt},
        Pressable{"unparsed_key", HotkeyBinding{"Keya", kCtrl}, HotkeyBinding{"Unknown:200", kCtrl}, false,
                  std::nullopt, HotkeyBinding{"Unknown:200", kCtrl}},
        Pressable{"nothing_bound", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pressable, ThisBuildsKeyboardsKeepFn) { EXPECT_FALSE(kKeyboardSendsFn); }

TEST(Slots, Names) {
  EXPECT_EQ(as_str(HotkeySlot::Hold), "hold");
  EXPECT_EQ(as_str(HotkeySlot::Toggle), "toggle");
  EXPECT_EQ(hotkey_slot_from_str("hold"), HotkeySlot::Hold);
  EXPECT_EQ(hotkey_slot_from_str("toggle"), HotkeySlot::Toggle);
  EXPECT_EQ(hotkey_slot_from_str("Hold"), std::nullopt);
  EXPECT_EQ(hotkey_slot_from_str(" toggle"), std::nullopt);
}

}  // namespace
}  // namespace orvix::core::hotkey
