// Hotkey bindings: their shapes, the rules a binding must meet for each slot, and the
// predicates that decide whether a key event matches one. All pure.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hotkey/hotkey_key.h"
#include "core/settings.h"

namespace orvix::core::hotkey {

// The two configurable hotkeys.
enum class HotkeySlot { Hold, Toggle };

// "hold", "toggle".
std::string_view as_str(HotkeySlot slot);
// Exactly "hold" or "toggle".
std::optional<HotkeySlot> hotkey_slot_from_str(std::string_view text);

// The modifier kinds held right now, one flag per kind (both Shift keys set `shift`). Fn is kept
// apart: it is not a modifier key.
struct PressedModifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
  bool operator==(const PressedModifiers&) const = default;

  bool any() const { return ctrl || shift || alt || meta; }
  bool& flag(ModifierKind kind);
  // Whether the four flags equal the binding's ctrl, shift, alt and meta (fn_key is not looked at).
  bool same_as(const settings::HotkeyModifiers& modifiers) const;
};

// A stored binding with its key read back; the key is absent when the text names no key, and
// such a binding never matches an event by key.
struct ParsedHotkeyBinding {
  settings::HotkeyBinding binding;
  std::optional<HotkeyKey> key;
  bool operator==(const ParsedHotkeyBinding&) const = default;
};
ParsedHotkeyBinding parse_binding(settings::HotkeyBinding binding);

// A key with the modifiers that must be held with it.
struct HotkeyChord {
  HotkeyKey key;
  settings::HotkeyModifiers modifiers;
  bool operator==(const HotkeyChord&) const = default;
};

bool no_flags(const settings::HotkeyModifiers& modifiers);

// Key text exactly "Function" and no flag set.
bool is_fn_alone_binding(const ParsedHotkeyBinding& binding);
// No flag set and the key is one of the eight modifier keys.
bool is_modifier_alone_binding(const ParsedHotkeyBinding& binding);
// Fn alone or a modifier alone: such a binding releases itself when its one key goes up.
bool is_self_releasing_single_key_binding(const ParsedHotkeyBinding& binding);

// Whether the binding may be stored in the slot (`for_toggle`: the toggle slot, else hold); the
// error is the sentence shown to the user.
std::expected<void, std::string> validate_binding(const settings::HotkeyBinding& binding, bool for_toggle);

// Whether the held modifiers and Fn fit the binding for an event of `event_key`. A Fn-alone or
// modifier-alone binding is judged leniently on its own key's events; for everything else the
// caller has already compared the event key with the binding's key.
bool binding_matches_for_event(const ParsedHotkeyBinding& binding, HotkeyKey event_key,
                               const PressedModifiers& pressed, bool fn_pressed);
// The same for the binding that hold and toggle share, given as its parsed key and flags; it is
// Fn-alone when that key is Function and no flag is set.
bool shared_binding_matches_for_event(std::optional<HotkeyKey> binding_key,
                                      const settings::HotkeyModifiers& modifiers, HotkeyKey event_key,
                                      const PressedModifiers& pressed, bool fn_pressed);
// The flags equal the binding's exactly once the event key's own modifier kind is left out.
bool modifiers_match_ignoring_pressed_key(const PressedModifiers& pressed, HotkeyKey event_key,
                                          const settings::HotkeyModifiers& modifiers, bool fn_pressed);

// Ctrl + Shift + Space as a second hold chord while the hold binding is Fn alone, unless the
// toggle binding is that very chord. The slots' enabled switches are not looked at.
std::optional<HotkeyChord> fallback_hold_binding(const std::optional<settings::HotkeyBinding>& hold,
                                                 const std::optional<settings::HotkeyBinding>& toggle);

// Whether the keyboards this build reads send Fn. On Linux the keyboard keeps Fn to itself (X11
// never sees it), so a binding that needs Fn cannot be pressed here.
inline constexpr bool kKeyboardSendsFn = false;

// What really sets off the slot on a keyboard that does or does not send Fn, as the user presses
// it: the slot's binding itself; in place of a Fn-alone hold that the keyboard cannot press, the
// fallback chord; none when nothing the keyboard sends can press it (Fn needed but never sent, a
// key text that names no key, no binding). The stored bindings stay as they are; the slots'
// enabled switches are not looked at.
std::optional<settings::HotkeyBinding> pressable_binding(HotkeySlot slot,
                                                         const std::optional<settings::HotkeyBinding>& hold,
                                                         const std::optional<settings::HotkeyBinding>& toggle,
                                                         bool keyboard_sends_fn);

// The chords a key tap is told to keep for the engine (reserve_chords): each enabled binding that
// is a named key pressed with modifiers, and the fallback chord while the enabled hold is Fn
// alone; no duplicates. A binding with Fn among its modifiers is left out: no tap that needs a
// reservation sees Fn, and the rest of such a chord would take keys the user types.
std::vector<HotkeyChord> chords_to_reserve(const std::optional<settings::HotkeyBinding>& hold, bool hold_enabled,
                                           const std::optional<settings::HotkeyBinding>& toggle, bool toggle_enabled);

}  // namespace orvix::core::hotkey
