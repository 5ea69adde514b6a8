// X keycodes and the stable key names. A key is named by where it sits on the keyboard (its XKB
// key name: "AC01" is the key right of Caps Lock, "KeyA" on a US layout), as the stable names
// denote physical keys elsewhere, so that a binding stays on the same key whatever the layout.
// A keycode without an XKB name we know is named by its unshifted keysym when that is one of
// ours; every other key has no name and is known by its keycode alone.
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <bitset>
#include <optional>
#include <string>
#include <string_view>

namespace orvix::platform::x11 {

// "AC01" → "KeyA", "SPCE" → "Space", "RALT" → "AltGr", ...; none for a key we do not name.
std::optional<std::string_view> stable_name_for_xkb_key(std::string_view xkb_name);
// XK_a and XK_A → "KeyA", XK_space → "Space", ...; none for other keysyms.
std::optional<std::string_view> stable_name_for_keysym(KeySym sym);

class KeyNames {
 public:
  // Reads the names of every keycode of the display's keyboard. The keycodes in `spare` (the
  // empty ones our typing borrows) are never named by the keysym they hold for a moment.
  void load(Display* display, const std::bitset<256>* spare = nullptr);

  std::optional<std::string> name_of(unsigned int keycode) const;
  // The keycode that carries the name (the lowest one when several do).
  std::optional<unsigned int> keycode_of(std::string_view name) const;

  bool operator==(const KeyNames&) const = default;

 private:
  std::array<std::optional<std::string>, 256> names_{};
};

}  // namespace orvix::platform::x11
