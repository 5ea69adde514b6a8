#include "core/hotkey/hotkey_key.h"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace orvix::core::hotkey {
namespace {

constexpr std::array<std::string_view, kNamedKeyCount> kNames = {
#define ORVIX_HOTKEY_NAME(name) #name,
    ORVIX_HOTKEY_NAMED_KEYS(ORVIX_HOTKEY_NAME)
#undef ORVIX_HOTKEY_NAME
};

constexpr std::array<std::pair<std::string_view, NamedKey>, 16> kAliases = {{
    {"Enter", NamedKey::Return},
    {"Period", NamedKey::Dot},
    {"ArrowUp", NamedKey::UpArrow},
    {"ArrowDown", NamedKey::DownArrow},
    {"ArrowLeft", NamedKey::LeftArrow},
    {"ArrowRight", NamedKey::RightArrow},
    {"Semicolon", NamedKey::SemiColon},
    {"Backslash", NamedKey::BackSlash},
    {"BracketLeft", NamedKey::LeftBracket},
    {"BracketRight", NamedKey::RightBracket},
    {"NumpadAdd", NamedKey::KpPlus},
    {"NumpadSubtract", NamedKey::KpMinus},
    {"NumpadMultiply", NamedKey::KpMultiply},
    {"NumpadDivide", NamedKey::KpDivide},
    {"NumpadEnter", NamedKey::KpReturn},
    {"NumpadDecimal", NamedKey::KpDelete},
}};

NamedKey offset(NamedKey first, int by) { return static_cast<NamedKey>(static_cast<int>(first) + by); }

// `prefix` followed by exactly one character of [low, high]: the index of that character.
std::optional<int> one_after(std::string_view name, std::string_view prefix, char low, char high) {
  if (name.size() != prefix.size() + 1 || !name.starts_with(prefix)) return std::nullopt;
  const char c = name.back();
  if (c < low || c > high) return std::nullopt;
  return c - low;
}

// An unsigned decimal number, optionally with a leading plus sign, of at most `max`.
std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<ModifierKind> modifier_kind(HotkeyKey key) {
  const auto named = key.named();
  if (!named) return std::nullopt;
  switch (*named) {
    case NamedKey::ControlLeft:
    case NamedKey::ControlRight:
      return ModifierKind::Ctrl;
    case NamedKey::ShiftLeft:
    case NamedKey::ShiftRight:
      return ModifierKind::Shift;
    case NamedKey::Alt:
    case NamedKey::AltGr:
      return ModifierKind::Alt;
    case NamedKey::MetaLeft:
    case NamedKey::MetaRight:
      return ModifierKind::Meta;
    default:
      return std::nullopt;
  }
}

std::string stable_key_name(HotkeyKey key) {
  if (const auto named = key.named()) return std::string(kNames[static_cast<size_t>(*named)]);
  return fmt::format("Unknown:{}", *key.unknown_code());
}

std::optional<HotkeyKey> parse_stable_key_name(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return HotkeyKey(static_cast<NamedKey>(i));
  }
  for (const auto& [alias, key] : kAliases) {
    if (alias == name) return HotkeyKey(key);
  }
  if (auto digit = one_after(name, "Numpad", '0', '9')) return HotkeyKey(offset(NamedKey::Kp0, *digit));
  if (auto letter = one_after(name, "Key", 'A', 'Z')) return HotkeyKey(offset(NamedKey::KeyA, *letter));
  if (auto digit = one_after(name, "Num", '0', '9')) return HotkeyKey(offset(NamedKey::Num0, *digit));
  if (auto digit = one_after(name, "Kp", '0', '9')) return HotkeyKey(offset(NamedKey::Kp0, *digit));
  if (name.starts_with("Unknown:")) {
    const auto code = parse_unsigned(name.substr(8), UINT32_MAX);
    if (!code) return std::nullopt;
    return HotkeyKey::unknown(static_cast<uint32_t>(*code));
  }
  if (name.starts_with('F')) {
    const auto number = parse_unsigned(name.substr(1), 255);
    if (!number || *number < 1 || *number > 12) return std::nullopt;
    return HotkeyKey(offset(NamedKey::F1, static_cast<int>(*number) - 1));
  }
  return std::nullopt;
}

}  // namespace orvix::core::hotkey
