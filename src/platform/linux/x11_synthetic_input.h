// Synthetic keyboard input through XTest. Text is typed key by key: a character the keymap has is
// pressed on its own key (with Shift or the layout's level-three key where its level needs them);
// one it lacks is put for a moment on a spare keycode (one the keymap leaves empty) and typed
// there. A spare key holds four characters where the layout has a level-three key (plain, with
// Shift, with the level-three key, with both), else two. All the characters of a text that need
// one are put on spare keys in one keymap change before its first key, as far as they fit: the
// text announced by expect(), or else the run being typed. A client looks keys up with the
// mapping it has when it reads them, so a busy one that reads late would see a spare key's next
// character: a key gets a new one only once the window the keys went to has answered a ping sent
// after them (windows that answer pings, as toolkits' windows do), or else once its last key event
// reached the server a reuse gap ago. The spare keys are emptied again the same way once typing
// has paused for the restore delay (and at the latest when this object goes). Each key waits until
// the user holds no key down: it would take on their modifiers, or go to the grab of a hotkey
// chord they hold.
//
// One typing, chord or restore talks to the server at a time, waits included; what other threads
// read (the spare keycodes, how many hold a character) never waits for them.
#pragma once

#include <bitset>
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/key_tap.h"

namespace orvix::platform::x11 {

struct SyntheticInputOptions {
  // How long after its last key event a spare key may take a new character, where the window
  // the keys went to does not answer pings.
  std::chrono::milliseconds reuse_gap{500};
  // How long typing pauses before the spare keys are given back.
  std::chrono::milliseconds restore_delay{1000};
  // How long a key waits for the user's keys to go up before the typing fails.
  std::chrono::milliseconds held_keys_limit{10000};
};

class SyntheticInput {
 public:
  // Fails when the display cannot be opened or has no XTest.
  static std::expected<std::unique_ptr<SyntheticInput>, std::string> open(const std::string& display,
                                                                           SyntheticInputOptions options = {});
  ~SyntheticInput();
  SyntheticInput(const SyntheticInput&) = delete;
  SyntheticInput& operator=(const SyntheticInput&) = delete;

  // The whole text that the next calls of type() carry, one run after the other. A run that is
  // not the next part of it ends the expectation; typing goes on as without it.
  void expect(std::u16string_view units);
  // Types the UTF-16 units at the keyboard focus. A high surrogate at the end waits for the low
  // one that starts the next call, so a pair split between two calls still types its character.
  // Line feeds and carriage returns press Return (a CR LF pair once), tabs Tab; other control
  // characters are left out. Fails, with what was typed before staying typed, when the user's
  // keys stay down for longer than the limit.
  std::expected<void, std::string> type(std::u16string_view units);
  std::expected<void, std::string> chord(const KeyChord& chord);
  // Waits as each key does until the user holds no key down; true when some were down at first.
  std::expected<bool, std::string> wait_for_free_keyboard();

  // How many spare keycodes hold a character now.
  size_t borrowed_keycodes() const;
  // Empties the spare keycodes at once (once a typing in progress has ended).
  void restore_now();
  // The keycodes the keymap leaves empty, which the typing borrows.
  std::bitset<256> spare_keycodes() const;

 private:
  struct State;
  explicit SyntheticInput(std::unique_ptr<State> state);
  void run_restorer();

  std::unique_ptr<State> state_;
  std::thread restorer_;
};

}  // namespace orvix::platform::x11
