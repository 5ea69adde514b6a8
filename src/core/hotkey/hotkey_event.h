// One event of the global keyboard hook as the hotkey state machine sees it.
#pragma once

#include "core/hotkey/bindings.h"
#include "core/hotkey/hotkey_key.h"
#include "platform/key_tap.h"

namespace orvix::core::hotkey {

struct HotkeyEvent {
  enum class Kind { KeyPress, KeyRelease, MouseMove, Other };
  Kind kind = Kind::Other;
  HotkeyKey key = HotkeyKey::unknown(0);  // key events
  double x = 0;                           // mouse moves
  double y = 0;
  bool operator==(const HotkeyEvent&) const = default;

  static HotkeyEvent press(HotkeyKey key) { return {Kind::KeyPress, key}; }
  static HotkeyEvent release(HotkeyKey key) { return {Kind::KeyRelease, key}; }
  static HotkeyEvent mouse_move(double x, double y) { return {Kind::MouseMove, HotkeyKey::unknown(0), x, y}; }
};

// The key a tap reports: the one its name denotes, else the key without a name with the tap's
// code (also for a name this build does not know).
HotkeyKey key_from_tap(const platform::KeyEvent& event);
HotkeyEvent hotkey_event_from_tap(const platform::KeyEvent& event);

// The chord as a tap takes it: its key by the stable name and the four modifier flags (Fn, which
// a tap chord cannot carry, is for the caller to leave out).
platform::KeyChord key_chord_for_tap(const HotkeyChord& chord);

}  // namespace orvix::core::hotkey
