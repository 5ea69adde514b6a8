// The global keyboard and mouse tap, and synthetic keyboard input.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvix::platform {

struct KeyEvent {
  enum class Kind { key_press, key_release, mouse_move, mouse_other };
  Kind kind = Kind::key_press;
  // Keys: the stable key name ("KeyA", "Function", "ShiftLeft", ...; the hotkey engine's key
  // names) when the key has one, and always the platform's key code. Each tap maps its own codes
  // onto those names, so that a stored binding means the same key on every platform; a key
  // without a name is known by its code alone.
  std::optional<std::string> key_name;
  uint32_t key_code = 0;
  // Mouse moves: the pointer's position in desktop points.
  double x = 0;
  double y = 0;
  bool operator==(const KeyEvent&) const = default;
};

// A key pressed with modifiers held, then released; the key by its stable name.
struct KeyChord {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
  std::string key;
  bool operator==(const KeyChord&) const = default;
};

// What a backend reports when it cannot make the synthetic events themselves; other failures
// carry the system's own text.
inline constexpr const char* kKeyDownEventFailed = "Failed to create key down event";
inline constexpr const char* kKeyUpEventFailed = "Failed to create key up event";
inline constexpr const char* kKeyboardEventFailed = "Failed to create keyboard event";

// How synthetic input fails when the user's keys stay down past its limit: every such failure
// begins with this, and callers tell it from the others by it.
inline constexpr std::string_view kKeysHeldDown = "Keys held down on the keyboard would change the typed text";
inline std::string keys_held_down_failure(std::chrono::seconds limit) {
  return std::string(kKeysHeldDown) + ", and they were not let go within " + std::to_string(limit.count()) + " s";
}
inline bool is_keys_held_down(std::string_view failure) { return failure.starts_with(kKeysHeldDown); }

class KeyTap {
 public:
  // Returns true to swallow the event; false passes it on unchanged. Runs on the grabbing thread
  // and must return quickly.
  using Handler = std::function<bool(const KeyEvent& event)>;

  virtual ~KeyTap() = default;

  // Installs the system-wide tap and calls the handler on the calling thread for every event.
  // Blocks while the tap lives; returns success when it ends normally, or an error when it cannot
  // be created (no permission) or fails.
  virtual std::expected<void, std::string> grab(Handler handler) = 0;

  // True while another application has secure input on; synthetic typing is then refused.
  virtual bool secure_input_enabled() = 0;

  // The whole text that the next post_unicode calls carry, one run after the other: a tap that
  // readies keys for the characters it types can ready them for all of it at once.
  virtual void expect_text(std::u16string_view units) { (void)units; }

  // Posts one key-down and key-up pair carrying the UTF-16 units as their text: to the process
  // when a pid is given, otherwise to whatever has the keyboard focus.
  virtual std::expected<void, std::string> post_unicode(std::u16string_view units,
                                                        std::optional<int32_t> pid) = 0;

  // Presses and releases the chord through the system-wide input stream.
  virtual std::expected<void, std::string> post_key_chord(const KeyChord& chord) = 0;

  // The chord that pastes the pasteboard in the focused application (Command+V on macOS,
  // Ctrl+V on X11).
  virtual KeyChord paste_chord() const = 0;

  // The chords the handler is going to claim (a key pressed with modifiers), replacing the
  // previous set. A tap that can keep a key from the focused application only by reserving it
  // before it is pressed (a passive grab on X11) reserves these; the others need not.
  virtual void reserve_chords(std::vector<KeyChord> chords) { (void)chords; }

  // Waits between synthetic inputs so that the receiver takes in what came before (an
  // activation, a pasteboard write, the previous run of text).
  virtual void pause(std::chrono::milliseconds gap) { std::this_thread::sleep_for(gap); }

  // Waits, as synthetic typing does, until the user holds no key down. True when keys were down
  // at first: a held hotkey chord may have kept the keyboard grabbed, so the focus may only now
  // be coming back to the window it left. Fails when the keys stay down past the typing's limit
  // (a keys_held_down_failure, as its typing then does). A tap that types regardless of held keys
  // answers false at once.
  virtual std::expected<bool, std::string> wait_for_released_keys() { return false; }
};

}  // namespace orvix::platform
