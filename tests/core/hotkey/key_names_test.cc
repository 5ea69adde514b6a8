#include "core/hotkey/hotkey_key.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/hotkey/hotkey_event.h"

namespace orvix::core::hotkey {
namespace {

// Written out by hand, so a slip in the key table shows up here.
const std::vector<std::string> kEveryName = {
    "Alt", "AltGr", "ControlLeft", "ControlRight", "MetaLeft", "MetaRight", "ShiftLeft", "ShiftRight",
    "Function",
    "Backspace", "CapsLock", "Delete", "DownArrow", "End", "Escape", "Home", "Insert", "LeftArrow", "NumLock",
    "PageDown", "PageUp", "Pause", "PrintScreen", "Return", "RightArrow", "ScrollLock", "Space", "Tab", "UpArrow",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "Num0", "Num1", "Num2", "Num3", "Num4", "Num5", "Num6", "Num7", "Num8", "Num9",
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM",
    "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ",
    "BackQuote", "BackSlash", "Comma", "Dot", "Equal", "IntlBackslash", "LeftBracket", "Minus", "Quote",
    "RightBracket", "SemiColon", "Slash",
    "Kp0", "Kp1", "Kp2", "Kp3", "Kp4", "Kp5", "Kp6", "Kp7", "Kp8", "Kp9",
    "KpDelete", "KpDivide", "KpMinus", "KpMultiply", "KpPlus", "KpReturn",
};

TEST(KeyNames, EveryNamedKeyHasItsNameAndReadsBack) {
  ASSERT_EQ(kEveryName.size(), 105u);
  ASSERT_EQ(kNamedKeyCount, 105u);
  std::set<std::string> seen;
  for (size_t i = 0; i < kNamedKeyCount; ++i) {
    const HotkeyKey key(static_cast<NamedKey>(i));
    const std::string name = stable_key_name(key);
    seen.insert(name);
    EXPECT_EQ(parse_stable_key_name(name), key) << name;
  }
  EXPECT_EQ(seen, std::set<std::string>(kEveryName.begin(), kEveryName.end()));
}

TEST(KeyNames, EveryListedNameRoundTrips) {
  for (const std::string& name : kEveryName) {
    const auto key = parse_stable_key_name(name);
    ASSERT_TRUE(key.has_value()) << name;
    EXPECT_TRUE(key->named().has_value()) << name;
    EXPECT_EQ(stable_key_name(*key), name);
  }
}

TEST(KeyNames, KeysWithoutANameCarryTheirCode) {
  for (const uint32_t code : {0u, 7u, 63u, 4294967295u}) {
    const HotkeyKey key = HotkeyKey::unknown(code);
    EXPECT_EQ(key.unknown_code(), code);
    EXPECT_EQ(key.named(), std::nullopt);
    const std::string name = stable_key_name(key);
    EXPECT_EQ(name, "Unknown:" + std::to_string(code));
    EXPECT_EQ(parse_stable_key_name(name), key) << name;
  }
  EXPECT_EQ(stable_key_name(HotkeyKey::unknown(63)), "Unknown:63");
  EXPECT_NE(HotkeyKey::unknown(7), HotkeyKey::unknown(8));
  EXPECT_NE(HotkeyKey::unknown(0), HotkeyKey(NamedKey::Alt));
}

struct Reading {
  const char* text;
  std::optional<std::string> denotes;  // the stable name of the key, none for no key
};
void PrintTo(const Reading& reading, std::ostream* out) { *out << '"' << reading.text << '"'; }

class KeyNameReadingTest : public testing::TestWithParam<Reading> {};

TEST_P(KeyNameReadingTest, Reads) {
  const Reading& r = GetParam();
  const auto key = parse_stable_key_name(r.text);
  if (!r.denotes) {
    EXPECT_EQ(key, std::nullopt) << stable_key_name(*key);
  } else {
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(stable_key_name(*key), *r.denotes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Aliases, KeyNameReadingTest,
    testing::Values(Reading{"Enter", "Return"}, Reading{"Period", "Dot"}, Reading{"ArrowUp", "UpArrow"},
                    Reading{"ArrowDown", "DownArrow"}, Reading{"ArrowLeft", "LeftArrow"},
                    Reading{"ArrowRight", "RightArrow"}, Reading{"Semicolon", "SemiColon"},
                    Reading{"Backslash", "BackSlash"}, Reading{"BracketLeft", "LeftBracket"},
                    Reading{"BracketRight", "RightBracket"}, Reading{"NumpadAdd", "KpPlus"},
                    Reading{"NumpadSubtract", "KpMinus"}, Reading{"NumpadMultiply", "KpMultiply"},
                    Reading{"NumpadDivide", "KpDivide"}, Reading{"NumpadEnter", "KpReturn"},
                    Reading{"NumpadDecimal", "KpDelete"}, Reading{"Numpad0", "Kp0"}, Reading{"Numpad7", "Kp7"},
                    Reading{"Numpad9", "Kp9"}));

INSTANTIATE_TEST_SUITE_P(
    NumbersAndFamilies, KeyNameReadingTest,
    testing::Values(Reading{"F01", "F1"}, Reading{"F+1", "F1"}, Reading{"F012", "F12"}, Reading{"F+012", "F12"},
                    Reading{"F000000000000000000000009", "F9"}, Reading{"Unknown:+5", "Unknown:5"},
                    Reading{"Unknown:007", "Unknown:7"}, Reading{"Unknown:4294967295", "Unknown:4294967295"},
                    Reading{"KeyQ", "KeyQ"}, Reading{"Num4", "Num4"}, Reading{"Kp3", "Kp3"}));

INSTANTIATE_TEST_SUITE_P(
    NoKey, KeyNameReadingTest,
    testing::Values(Reading{"space", {}}, Reading{" Space", {}}, Reading{"Space ", {}}, Reading{"", {}},
                    Reading{"Keya", {}}, Reading{"KeyAB", {}}, Reading{"Key", {}}, Reading{"Num+", {}},
                    Reading{"Num10", {}}, Reading{"Kp", {}}, Reading{"Kp10", {}}, Reading{"Numpad", {}},
                    Reading{"Numpad10", {}}, Reading{"numpad7", {}}, Reading{"enter", {}}, Reading{"Unknown:", {}},
                    Reading{"Unknown:-1", {}}, Reading{"Unknown:+", {}}, Reading{"Unknown:1x", {}},
                    Reading{"Unknown:4294967296", {}}, Reading{"Unknown: 1", {}}, Reading{"unknown:1", {}},
                    Reading{"F", {}}, Reading{"F0", {}}, Reading{"F13", {}}, Reading{"F256", {}},
                    Reading{"F-1", {}}, Reading{"F1 ", {}}, Reading{"Fn", {}}, Reading{"Fn1", {}}));

TEST(KeyNames, ModifierKinds) {
  const std::vector<std::pair<NamedKey, ModifierKind>> kinds = {
      {NamedKey::ControlLeft, ModifierKind::Ctrl}, {NamedKey::ControlRight, ModifierKind::Ctrl},
      {NamedKey::ShiftLeft, ModifierKind::Shift},  {NamedKey::ShiftRight, ModifierKind::Shift},
      {NamedKey::Alt, ModifierKind::Alt},          {NamedKey::AltGr, ModifierKind::Alt},
      {NamedKey::MetaLeft, ModifierKind::Meta},    {NamedKey::MetaRight, ModifierKind::Meta},
  };
  size_t modifiers = 0;
  for (size_t i = 0; i < kNamedKeyCount; ++i) modifiers += is_modifier_key(static_cast<NamedKey>(i)) ? 1 : 0;
  EXPECT_EQ(modifiers, kinds.size());
  for (const auto& [key, kind] : kinds) EXPECT_EQ(modifier_kind(key), kind) << stable_key_name(key);
  EXPECT_FALSE(is_modifier_key(NamedKey::Function));
  EXPECT_FALSE(is_modifier_key(NamedKey::CapsLock));
  EXPECT_FALSE(is_modifier_key(HotkeyKey::unknown(56)));
}

TEST(KeyNames, TapEventsBecomeKeysByNameElseByCode) {
  using Tap = platform::KeyEvent;
  EXPECT_EQ(key_from_tap(Tap{Tap::Kind::key_press, "KeyA", 38}), HotkeyKey(NamedKey::KeyA));
  EXPECT_EQ(key_from_tap(Tap{Tap::Kind::key_press, "Function", 0}), HotkeyKey(NamedKey::Function));
  EXPECT_EQ(key_from_tap(Tap{Tap::Kind::key_press, std::nullopt, 63}), HotkeyKey::unknown(63));
  EXPECT_EQ(key_from_tap(Tap{Tap::Kind::key_press, "NotAKey", 5}), HotkeyKey::unknown(5));

  EXPECT_EQ(hotkey_event_from_tap(Tap{Tap::Kind::key_press, "Space", 65}), HotkeyEvent::press(NamedKey::Space));
  EXPECT_EQ(hotkey_event_from_tap(Tap{Tap::Kind::key_release, "Space", 65}),
            HotkeyEvent::release(NamedKey::Space));
  Tap move{Tap::Kind::mouse_move, std::nullopt, 0, 3.5, -2};
  EXPECT_EQ(hotkey_event_from_tap(move), HotkeyEvent::mouse_move(3.5, -2));
  Tap click{Tap::Kind::mouse_other, std::nullopt, 0, 1, 1};
  EXPECT_EQ(hotkey_event_from_tap(click).kind, HotkeyEvent::Kind::Other);
}

}  // namespace
}  // namespace orvix::core::hotkey
