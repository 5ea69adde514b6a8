#include "core/hotkey/bindings.h"

#include <algorithm>
#include <utility>

#include "base/unicode.h"

namespace orvix::core::hotkey {
namespace {

constexpr settings::HotkeyModifiers kFallbackModifiers{.ctrl = true, .shift = true};

bool any_flag(const settings::HotkeyModifiers& m) { return m.ctrl || m.shift || m.alt || m.meta || m.fn_key; }

// The rules both matching predicates share; `fn_alone` and `modifier_alone` say which shape the
// binding has.
bool matches_by_shape(bool fn_alone, bool modifier_alone, std::optional<HotkeyKey> binding_key,
                      const settings::HotkeyModifiers& modifiers, HotkeyKey event_key,
                      const PressedModifiers& pressed, bool fn_pressed) {
  if (fn_alone && binding_key == event_key) return !pressed.any();
  if (modifier_alone && binding_key == event_key) {
    PressedModifiers others = pressed;
    others.flag(*modifier_kind(event_key)) = false;
    return !others.any() && !fn_pressed;
  }
  return pressed.same_as(modifiers) && fn_pressed == modifiers.fn_key;
}

}  // namespace

std::string_view as_str(HotkeySlot slot) { return slot == HotkeySlot::Hold ? "hold" : "toggle"; }

std::optional<HotkeySlot> hotkey_slot_from_str(std::string_view text) {
  if (text == "hold") return HotkeySlot::Hold;
  if (text == "toggle") return HotkeySlot::Toggle;
  return std::nullopt;
}

bool& PressedModifiers::flag(ModifierKind kind) {
  switch (kind) {
    case ModifierKind::Ctrl:
      return ctrl;
    case ModifierKind::Shift:
      return shift;
    case ModifierKind::Alt:
      return alt;
    case ModifierKind::Meta:
      break;
  }
  return meta;
}

bool PressedModifiers::same_as(const settings::HotkeyModifiers& m) const {
  return ctrl == m.ctrl && shift == m.shift && alt == m.alt && meta == m.meta;
}

ParsedHotkeyBinding parse_binding(settings::HotkeyBinding binding) {
  std::optional<HotkeyKey> key = parse_stable_key_name(binding.key);
  return ParsedHotkeyBinding{std::move(binding), key};
}

bool no_flags(const settings::HotkeyModifiers& modifiers) { return !any_flag(modifiers); }

bool is_fn_alone_binding(const ParsedHotkeyBinding& b) {
  return b.binding.key == "Function" && no_flags(b.binding.modifiers);
}

bool is_modifier_alone_binding(const ParsedHotkeyBinding& b) {
  return no_flags(b.binding.modifiers) && b.key && is_modifier_key(*b.key);
}

bool is_self_releasing_single_key_binding(const ParsedHotkeyBinding& b) {
  return is_fn_alone_binding(b) || is_modifier_alone_binding(b);
}

std::expected<void, std::string> validate_binding(const settings::HotkeyBinding& binding, bool for_toggle) {
  const auto fail = [](const char* message) { return std::unexpected(std::string(message)); };
  if (base::trim(binding.key).empty()) return fail("Missing key");
  if (binding.key == "Escape") return fail("Escape is reserved for cancelling capture.");
  const auto key = parse_stable_key_name(binding.key);
  if (!key) return fail("Unsupported key.");
  const bool flags = any_flag(binding.modifiers);
  if (binding.key == "Function") {
    if (flags) return fail(for_toggle ? "Fn toggle must use Fn alone." : "Fn hold-to-talk must be Fn alone.");
  } else if (is_modifier_key(*key)) {
    if (flags) {
      return fail(for_toggle ? "Modifier toggle must use the modifier key alone."
                             : "Modifier hold-to-talk must use the modifier key alone.");
    }
  } else if (!flags) {
    return fail(for_toggle ? "Toggle must include at least one modifier."
                           : "Hold-to-talk must include at least one modifier.");
  }
  return {};
}

bool binding_matches_for_event(const ParsedHotkeyBinding& binding, HotkeyKey event_key,
                               const PressedModifiers& pressed, bool fn_pressed) {
  return matches_by_shape(is_fn_alone_binding(binding), is_modifier_alone_binding(binding), binding.key,
                          binding.binding.modifiers, event_key, pressed, fn_pressed);
}

bool shared_binding_matches_for_event(std::optional<HotkeyKey> binding_key,
                                      const settings::HotkeyModifiers& modifiers, HotkeyKey event_key,
                                      const PressedModifiers& pressed, bool fn_pressed) {
  const bool plain = no_flags(modifiers);
  const bool fn_alone = plain && binding_key && binding_key->is(NamedKey::Function);
  const bool modifier_alone = plain && binding_key && is_modifier_key(*binding_key);
  return matches_by_shape(fn_alone, modifier_alone, binding_key, modifiers, event_key, pressed, fn_pressed);
}

bool modifiers_match_ignoring_pressed_key(const PressedModifiers& pressed, HotkeyKey event_key,
                                          const settings::HotkeyModifiers& modifiers, bool fn_pressed) {
  PressedModifiers rest = pressed;
  if (const auto kind = modifier_kind(event_key)) rest.flag(*kind) = false;
  return rest.same_as(modifiers) && fn_pressed == modifiers.fn_key;
}

std::optional<HotkeyChord> fallback_hold_binding(const std::optional<settings::HotkeyBinding>& hold,
                                                 const std::optional<settings::HotkeyBinding>& toggle) {
  if (!hold || hold->key != "Function" || !no_flags(hold->modifiers)) return std::nullopt;
  if (toggle && toggle->key == "Space" && toggle->modifiers == kFallbackModifiers) return std::nullopt;
  return HotkeyChord{NamedKey::Space, kFallbackModifiers};
}

std::optional<settings::HotkeyBinding> pressable_binding(HotkeySlot slot,
                                                         const std::optional<settings::HotkeyBinding>& hold,
                                                         const std::optional<settings::HotkeyBinding>& toggle,
                                                         bool keyboard_sends_fn) {
  const std::optional<settings::HotkeyBinding>& binding = slot == HotkeySlot::Hold ? hold : toggle;
  if (!binding || !parse_stable_key_name(binding->key)) return std::nullopt;
  const bool needs_fn = binding->key == "Function" || binding->modifiers.fn_key;
  if (!needs_fn || keyboard_sends_fn) return binding;
  if (slot == HotkeySlot::Hold) {
    if (auto fallback = fallback_hold_binding(hold, toggle)) {
      return settings::HotkeyBinding{stable_key_name(fallback->key), fallback->modifiers};
    }
  }
  return std::nullopt;
}

std::vector<HotkeyChord> chords_to_reserve(const std::optional<settings::HotkeyBinding>& hold, bool hold_enabled,
                                           const std::optional<settings::HotkeyBinding>& toggle, bool toggle_enabled) {
  std::vector<HotkeyChord> out;
  const auto add = [&out](const HotkeyChord& chord) {
    if (std::find(out.begin(), out.end(), chord) == out.end()) out.push_back(chord);
  };
  const auto add_binding = [&](const std::optional<settings::HotkeyBinding>& binding) {
    if (!binding || binding->modifiers.fn_key || no_flags(binding->modifiers)) return;
    const auto key = parse_stable_key_name(binding->key);
    if (!key || !key->named() || is_modifier_key(*key) || key->is(NamedKey::Function)) return;
    add(HotkeyChord{*key, binding->modifiers});
  };
  if (hold_enabled) {
    add_binding(hold);
    if (auto fallback = fallback_hold_binding(hold, toggle)) add(*fallback);
  }
  if (toggle_enabled) add_binding(toggle);
  return out;
}

}  // namespace orvix::core::hotkey
