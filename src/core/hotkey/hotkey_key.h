// Key identifiers of the global keyboard hook and their stable names, the names that bindings
// store in the settings file and show to the user.
//
// A key tap reports a key by its stable name when the key has one, whatever the platform's own
// code for it is, so a stored binding means the same key on every platform. Keys without a name
// carry the platform's key code ("Unknown:{code}").
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvix::core::hotkey {

// Every named key; the enumerator is the key's stable name.
#define ORVIX_HOTKEY_NAMED_KEYS(X)                                                                     \
  X(Alt) X(AltGr) X(ControlLeft) X(ControlRight) X(MetaLeft) X(MetaRight) X(ShiftLeft) X(ShiftRight)   \
  X(Function)                                                                                          \
  X(Backspace) X(CapsLock) X(Delete) X(DownArrow) X(End) X(Escape) X(Home) X(Insert) X(LeftArrow)      \
  X(NumLock) X(PageDown) X(PageUp) X(Pause) X(PrintScreen) X(Return) X(RightArrow) X(ScrollLock)       \
  X(Space) X(Tab) X(UpArrow)                                                                           \
  X(F1) X(F2) X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9) X(F10) X(F11) X(F12)                           \
  X(Num0) X(Num1) X(Num2) X(Num3) X(Num4) X(Num5) X(Num6) X(Num7) X(Num8) X(Num9)                      \
  X(KeyA) X(KeyB) X(KeyC) X(KeyD) X(KeyE) X(KeyF) X(KeyG) X(KeyH) X(KeyI) X(KeyJ) X(KeyK) X(KeyL)      \
  X(KeyM) X(KeyN) X(KeyO) X(KeyP) X(KeyQ) X(KeyR) X(KeyS) X(KeyT) X(KeyU) X(KeyV) X(KeyW) X(KeyX)      \
  X(KeyY) X(KeyZ)                                                                                      \
  X(BackQuote) X(BackSlash) X(Comma) X(Dot) X(Equal) X(IntlBackslash) X(LeftBracket) X(Minus)          \
  X(Quote) X(RightBracket) X(SemiColon) X(Slash)                                                       \
  X(Kp0) X(Kp1) X(Kp2) X(Kp3) X(Kp4) X(Kp5) X(Kp6) X(Kp7) X(Kp8) X(Kp9)                                \
  X(KpDelete) X(KpDivide) X(KpMinus) X(KpMultiply) X(KpPlus) X(KpReturn)

enum class NamedKey : uint8_t {
#define ORVIX_HOTKEY_ENUMERATOR(name) name,
  ORVIX_HOTKEY_NAMED_KEYS(ORVIX_HOTKEY_ENUMERATOR)
#undef ORVIX_HOTKEY_ENUMERATOR
};

inline constexpr size_t kNamedKeyCount = 0
#define ORVIX_HOTKEY_COUNT(name) +1
    ORVIX_HOTKEY_NAMED_KEYS(ORVIX_HOTKEY_COUNT)
#undef ORVIX_HOTKEY_COUNT
    ;

// A named key, or a key without a name that carries the platform's key code. Two keys are equal
// when they name the same key, or are both unnamed with the same code.
class HotkeyKey {
 public:
  constexpr HotkeyKey(NamedKey key) : named_(true), key_(key) {}  // NOLINT: a named key is a key
  static constexpr HotkeyKey unknown(uint32_t code) { return HotkeyKey(code); }

  constexpr std::optional<NamedKey> named() const {
    return named_ ? std::optional<NamedKey>(key_) : std::nullopt;
  }
  constexpr std::optional<uint32_t> unknown_code() const {
    return named_ ? std::nullopt : std::optional<uint32_t>(code_);
  }
  constexpr bool is(NamedKey key) const { return named_ && key_ == key; }

  // Ordered so that keys can live in sets.
  friend constexpr auto operator<=>(const HotkeyKey&, const HotkeyKey&) = default;

 private:
  explicit constexpr HotkeyKey(uint32_t code) : named_(false), key_(NamedKey{}), code_(code) {}
  bool named_;
  NamedKey key_;
  uint32_t code_ = 0;
};

// The four modifier kinds, each with a left and a right (or plain and Gr) key.
enum class ModifierKind { Ctrl, Shift, Alt, Meta };

// The kind of one of the eight modifier keys; none for every other key (Function included: Fn
// is not a modifier key).
std::optional<ModifierKind> modifier_kind(HotkeyKey key);
inline bool is_modifier_key(HotkeyKey key) { return modifier_kind(key).has_value(); }

// The key's stable name; "Unknown:{code}" for a key without a name.
std::string stable_key_name(HotkeyKey key);

// The key a name denotes: a stable name, an accepted alias ("Enter", "ArrowUp", "Numpad7", ...),
// "Unknown:{code}", or F1 to F12 written with leading zeros or a plus sign. Compared exactly:
// case-sensitive and untrimmed.
std::optional<HotkeyKey> parse_stable_key_name(std::string_view name);

}  // namespace orvix::core::hotkey
