#include "core/hotkey/hotkey_event.h"

namespace orvix::core::hotkey {

HotkeyKey key_from_tap(const platform::KeyEvent& event) {
  if (event.key_name) {
    if (auto key = parse_stable_key_name(*event.key_name)) return *key;
  }
  return HotkeyKey::unknown(event.key_code);
}

HotkeyEvent hotkey_event_from_tap(const platform::KeyEvent& event) {
  using Tap = platform::KeyEvent::Kind;
  switch (event.kind) {
    case Tap::key_press:
      return HotkeyEvent::press(key_from_tap(event));
    case Tap::key_release:
      return HotkeyEvent::release(key_from_tap(event));
    case Tap::mouse_move:
      return HotkeyEvent::mouse_move(event.x, event.y);
    case Tap::mouse_other:
      break;
  }
  return HotkeyEvent{};
}

platform::KeyChord key_chord_for_tap(const HotkeyChord& chord) {
  const settings::HotkeyModifiers& m = chord.modifiers;
  return platform::KeyChord{m.ctrl, m.shift, m.alt, m.meta, stable_key_name(chord.key)};
}

}  // namespace orvix::core::hotkey
