// The key tap of an X11 desktop. Key and pointer events come from XInput2's raw events on the
// root window, so every key is seen whichever window has the focus. X11 delivers a key to the
// focused window before anybody can look at it, so a key can only be kept from it by grabbing it
// in advance: the chords given to reserve_chords (a key with modifiers) are grabbed passively,
// and a grabbed press that the handler does not swallow is handed back to the focused window as
// if nothing had grabbed it. A chord the handler swallows without its being reserved has already
// reached the window; it is grabbed from then on (the newest few such chords), so that later
// presses can be kept back. A modifier alone, a key without modifiers, Fn (which the keyboard
// keeps to itself) and any chord another client already grabbed cannot be swallowed.
//
// Synthetic text and chords go through XTest to the window that has the keyboard focus; X11 has
// no way to send keys to one process, so the pid of post_unicode is not used. They wait while the
// user holds keys down (see SyntheticInput), and fail when the keys stay down too long.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/key_tap.h"

namespace orvix::platform {

class X11KeyTap final : public KeyTap {
 public:
  // `display`: empty means DISPLAY. Fails when it cannot be opened or lacks XTest.
  static std::expected<std::shared_ptr<X11KeyTap>, std::string> open(const std::string& display = "");
  ~X11KeyTap() override;

  // One grab at a time; a second one fails at once. Ends (with success) through end_grab() or
  // when the tap goes, and with an error when the server connection is lost.
  std::expected<void, std::string> grab(Handler handler) override;
  bool secure_input_enabled() override { return false; }
  void expect_text(std::u16string_view units) override;
  std::expected<void, std::string> post_unicode(std::u16string_view units, std::optional<int32_t> pid) override;
  std::expected<void, std::string> post_key_chord(const KeyChord& chord) override;
  // Ctrl+V.
  KeyChord paste_chord() const override;
  void reserve_chords(std::vector<KeyChord> chords) override;
  std::expected<bool, std::string> wait_for_released_keys() override;

  void end_grab();
  // Whether a grab runs with its events selected (tests wait for it before pressing keys).
  bool is_grabbing() const;
  // The chords grabbed now: the reserved and learned ones the server let us have.
  std::vector<KeyChord> grabbed_chords() const;
  // Spare keycodes holding a character right now, and emptying them at once.
  size_t borrowed_keycodes() const;
  void restore_keymap_now();

  // The state shared by the grab, the typing and the reservations (in the source only).
  struct Impl;

 private:
  explicit X11KeyTap(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvix::platform
