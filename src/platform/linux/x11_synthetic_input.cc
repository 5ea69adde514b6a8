#include "platform/linux/x11_synthetic_input.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/linux/x11_display.h"
#include "platform/linux/x11_key_names.h"

namespace orvix::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kConnectionLost = "the X server connection was lost";
// How often a typing that waits for the user's keys looks at the keyboard again.
constexpr std::chrono::milliseconds kHeldKeysPoll{20};

struct Spare {
  KeyCode code = 0;
  KeySym sym = NoSymbol;  // what it holds now
  Clock::time_point last_used{};
};

struct KeyPlace {
  KeyCode code = 0;
  bool shift = false;
};

// The keysym that types the code point; none for control characters we leave out.
std::optional<KeySym> keysym_for(char32_t c) {
  if (c == U'\n' || c == U'\r') return XK_Return;
  if (c == U'\t') return XK_Tab;
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return std::nullopt;
  if (c <= 0xFF) return static_cast<KeySym>(c);
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return static_cast<KeySym>(0x01000000 | c);
}

}  // namespace

struct SyntheticInput::State {
  SyntheticInputOptions options;
  std::unique_ptr<Connection> connection;
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;

  int min_code = 8;
  int max_code = 255;
  int per_code = 1;
  std::vector<Spare> spares;
  KeyNames names;
  ModifierMasks masks;
  KeyCode shift_code = 0;

  std::unordered_map<KeySym, KeyPlace> places;
  std::optional<unsigned int> places_state;  // the group and lock state `places` were read for
  bool keymap_changed = true;

  std::optional<char16_t> pending_high;
  bool after_cr = false;
  Clock::time_point last_activity{};
  bool borrowed = false;

  Display* display() const { return connection->get(); }

  bool is_spare(KeyCode code) const {
    return std::any_of(spares.begin(), spares.end(), [&](const Spare& s) { return s.code == code; });
  }

  // The keyboard's layout as it is now, keeping the spare keycodes we already hold.
  void load_keymap() {
    XDisplayKeycodes(display(), &min_code, &max_code);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(display(), static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
    std::vector<Spare> kept;
    for (const Spare& spare : spares) {
      if (spare.sym != NoSymbol) kept.push_back(spare);
    }
    if (map != nullptr) {
      per_code = std::max(per, 1);
      for (int code = min_code; code <= max_code; ++code) {
        bool empty = true;
        for (int i = 0; i < per; ++i) {
          if (map[(code - min_code) * per + i] != NoSymbol) empty = false;
        }
        const bool held = std::any_of(kept.begin(), kept.end(), [&](const Spare& s) { return s.code == code; });
        if (empty && !held) kept.push_back(Spare{static_cast<KeyCode>(code), NoSymbol, {}});
      }
      XFree(map);
    }
    spares = std::move(kept);
    names.load(display());
    masks = read_modifier_masks(display());
    shift_code = XKeysymToKeycode(display(), XK_Shift_L);
    keymap_changed = false;
    places_state.reset();
  }

  // Which key and level type each keysym, for the group and locks in `state`.
  void read_places(unsigned int state) {
    places.clear();
    XkbDescPtr keyboard = XkbGetMap(display(), XkbAllClientInfoMask, XkbUseCoreKbd);
    if (keyboard == nullptr) return;
    for (const bool shift : {false, true}) {
      for (int code = min_code; code <= max_code; ++code) {
        if (is_spare(static_cast<KeyCode>(code))) continue;
        unsigned int consumed = 0;
        KeySym sym = NoSymbol;
        const unsigned int mods = state | (shift ? ShiftMask : 0);
        if (!XkbTranslateKeyCode(keyboard, static_cast<KeyCode>(code), mods, &consumed, &sym) || sym == NoSymbol) {
          continue;
        }
        places.try_emplace(sym, KeyPlace{static_cast<KeyCode>(code), shift});
      }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    places_state = state;
  }

  // Reads what the server sent us: only keymap changes matter here.
  void drain_events() {
    while (XPending(display()) > 0) {
      XEvent event;
      XNextEvent(display(), &event);
      if (event.type != MappingNotify) continue;
      XRefreshKeyboardMapping(&event.xmapping);
      if (event.xmapping.request == MappingKeyboard) {
        bool ours = true;
        for (int i = 0; i < event.xmapping.count; ++i) {
          if (!is_spare(static_cast<KeyCode>(event.xmapping.first_keycode + i))) ours = false;
        }
        if (!ours) keymap_changed = true;
      } else if (event.xmapping.request == MappingModifier) {
        keymap_changed = true;
      }
    }
  }

  // Gets the layout ready for typing.
  std::expected<void, std::string> prepare() {
    if (connection->dead()) return std::unexpected(std::string(kConnectionLost));
    drain_events();
    if (keymap_changed) load_keymap();
    XkbStateRec now{};
    if (XkbGetState(display(), XkbUseCoreKbd, &now) != Success) return std::unexpected(std::string(kConnectionLost));
    const unsigned int locks = now.locked_mods & (LockMask | masks.num_lock);
    const unsigned int state = XkbBuildCoreState(locks, now.group);
    if (!places_state || *places_state != state) read_places(state);
    return {};
  }

  // Waits until no key is held down on the keyboard. A synthetic key takes on the modifiers the
  // user holds (Ctrl turns a letter into a shortcut), and while the key of a grabbed chord is
  // down every key goes to the grab instead of the focused window; letting go of the user's keys
  // for them would also reach the hotkey engine as their own release. Fails when the keys are
  // still down after the limit. The lock stays held, so that no other text slips in meanwhile.
  std::expected<void, std::string> wait_for_free_keyboard() {
    const auto deadline = Clock::now() + options.held_keys_limit;
    for (;;) {
      char keys[32] = {0};
      XQueryKeymap(display(), keys);
      if (connection->dead()) return std::unexpected(std::string(kConnectionLost));
      if (std::all_of(std::begin(keys), std::end(keys), [](char bits) { return bits == 0; })) return {};
      if (Clock::now() >= deadline) return std::unexpected(held_keys_message());
      std::this_thread::sleep_for(kHeldKeysPoll);
    }
  }

  std::string held_keys_message() const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.held_keys_limit).count();
    return "Keys held down on the keyboard would change the typed text, and they were not let go within " +
           std::to_string(seconds) + " s";
  }

  void tap(KeyCode code, bool shift) {
    if (shift && shift_code != 0) XTestFakeKeyEvent(display(), shift_code, True, 0);
    XTestFakeKeyEvent(display(), code, True, 0);
    XTestFakeKeyEvent(display(), code, False, 0);
    if (shift && shift_code != 0) XTestFakeKeyEvent(display(), shift_code, False, 0);
  }

  // A spare keycode that holds the keysym: one already holding it, else the least recently used
  // one once its reuse gap has passed.
  std::optional<KeyCode> borrow(KeySym sym, std::unique_lock<std::mutex>& lock) {
    if (spares.empty()) return std::nullopt;
    for (Spare& spare : spares) {
      if (spare.sym == sym) {
        spare.last_used = Clock::now();
        return spare.code;
      }
    }
    Spare* oldest = &spares.front();
    for (Spare& spare : spares) {
      if (spare.last_used < oldest->last_used) oldest = &spare;
    }
    const auto ready_at = oldest->last_used + options.reuse_gap;
    if (Clock::now() < ready_at) {
      XSync(display(), False);
      // Typing goes on: the restorer, which may take the lock while we wait, must not empty the
      // spare keycodes under the keys just typed.
      last_activity = Clock::now() + options.reuse_gap;
      const KeyCode waiting_for = oldest->code;
      lock.unlock();
      std::this_thread::sleep_until(ready_at);
      lock.lock();
      // The pool may have been reloaded meanwhile.
      oldest = nullptr;
      for (Spare& spare : spares) {
        if (spare.code == waiting_for) oldest = &spare;
      }
      if (oldest == nullptr) return std::nullopt;
    }
    std::vector<KeySym> syms(static_cast<size_t>(per_code), sym);
    XChangeKeyboardMapping(display(), oldest->code, per_code, syms.data(), 1);
    oldest->sym = sym;
    oldest->last_used = Clock::now();
    last_activity = oldest->last_used;
    borrowed = true;
    return oldest->code;
  }

  void restore() {
    bool changed = false;
    for (Spare& spare : spares) {
      if (spare.sym == NoSymbol) continue;
      std::vector<KeySym> syms(static_cast<size_t>(per_code), NoSymbol);
      XChangeKeyboardMapping(display(), spare.code, per_code, syms.data(), 1);
      spare.sym = NoSymbol;
      changed = true;
    }
    borrowed = false;
    if (changed && !connection->dead()) XSync(display(), False);
  }
};

std::expected<std::unique_ptr<SyntheticInput>, std::string> SyntheticInput::open(const std::string& display,
                                                                                  SyntheticInputOptions options) {
  auto connection = Connection::open(display);
  if (!connection) return std::unexpected(connection.error());
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension((*connection)->get(), &event_base, &error_base, &major, &minor)) {
    return std::unexpected(std::string("the X server has no XTest extension"));
  }
  auto state = std::make_unique<State>();
  state->options = options;
  state->connection = std::move(*connection);
  // Our own synthetic keys must not wait behind a grab another client holds on the server.
  XTestGrabControl(state->display(), True);
  state->load_keymap();
  return std::unique_ptr<SyntheticInput>(new SyntheticInput(std::move(state)));
}

SyntheticInput::SyntheticInput(std::unique_ptr<State> state) : state_(std::move(state)) {
  restorer_ = std::thread([this] { run_restorer(); });
}

SyntheticInput::~SyntheticInput() {
  {
    std::lock_guard hold(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (restorer_.joinable()) restorer_.join();
  std::lock_guard hold(state_->mutex);
  if (!state_->connection->dead()) state_->restore();
}

void SyntheticInput::run_restorer() {
  std::unique_lock lock(state_->mutex);
  while (!state_->stopping) {
    if (!state_->borrowed) {
      state_->wake.wait(lock);
      continue;
    }
    const auto due = state_->last_activity + state_->options.restore_delay;
    if (Clock::now() < due) {
      state_->wake.wait_until(lock, due);
      continue;
    }
    if (!state_->connection->dead()) state_->restore();
    state_->borrowed = false;
  }
}

std::expected<void, std::string> SyntheticInput::type(std::u16string_view units) {
  std::unique_lock lock(state_->mutex);
  State& s = *state_;
  if (auto ready = s.prepare(); !ready) return ready;
  size_t at = 0;
  while (at < units.size()) {
    char32_t c = 0;
    const char16_t unit = units[at++];
    if (s.pending_high) {
      const char16_t high = *s.pending_high;
      s.pending_high.reset();
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        c = 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (unit - 0xDC00);
      } else {
        c = 0xFFFD;
        --at;  // the unit is read again on its own
      }
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
      s.pending_high = unit;
      continue;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      c = 0xFFFD;
    } else {
      c = unit;
    }
    const bool lf_after_cr = c == U'\n' && s.after_cr;
    s.after_cr = c == U'\r';
    if (lf_after_cr) continue;
    const auto sym = keysym_for(c);
    if (!sym) continue;
    if (auto free = s.wait_for_free_keyboard(); !free) return free;
    if (auto place = s.places.find(*sym); place != s.places.end()) {
      s.tap(place->second.code, place->second.shift);
      continue;
    }
    const auto code = s.borrow(*sym, lock);
    if (!code) return std::unexpected(std::string(kKeyDownEventFailed));
    s.tap(*code, false);
  }
  XSync(s.display(), False);
  s.last_activity = Clock::now();
  if (s.connection->dead()) return std::unexpected(std::string(kConnectionLost));
  lock.unlock();
  s.wake.notify_all();
  return {};
}

std::expected<void, std::string> SyntheticInput::chord(const KeyChord& chord) {
  std::lock_guard hold(state_->mutex);
  State& s = *state_;
  if (auto ready = s.prepare(); !ready) return ready;
  // A letter is pressed where the layout has it, so that Ctrl+V pastes on every layout; other
  // keys by their position.
  std::optional<KeyCode> key;
  if (chord.key.size() == 4 && chord.key.starts_with("Key") && chord.key[3] >= 'A' && chord.key[3] <= 'Z') {
    const KeySym letter = XK_a + (chord.key[3] - 'A');
    if (auto place = s.places.find(letter); place != s.places.end() && !place->second.shift) key = place->second.code;
  }
  if (!key) {
    if (auto code = s.names.keycode_of(chord.key)) key = static_cast<KeyCode>(*code);
  }
  if (!key && chord.key.starts_with("Unknown:")) {
    try {
      const unsigned long code = std::stoul(chord.key.substr(8));
      if (code >= static_cast<unsigned long>(s.min_code) && code <= static_cast<unsigned long>(s.max_code)) {
        key = static_cast<KeyCode>(code);
      }
    } catch (...) {
    }
  }
  if (!key) return std::unexpected(std::string(kKeyboardEventFailed));
  std::vector<KeyCode> modifiers;
  const auto add = [&](bool wanted, KeySym sym) {
    if (!wanted) return true;
    const KeyCode code = XKeysymToKeycode(s.display(), sym);
    if (code == 0) return false;
    modifiers.push_back(code);
    return true;
  };
  if (!add(chord.ctrl, XK_Control_L) || !add(chord.shift, XK_Shift_L) || !add(chord.alt, XK_Alt_L) ||
      !add(chord.meta, XK_Super_L)) {
    return std::unexpected(std::string(kKeyboardEventFailed));
  }
  if (auto free = s.wait_for_free_keyboard(); !free) return free;
  for (KeyCode code : modifiers) XTestFakeKeyEvent(s.display(), code, True, 0);
  XTestFakeKeyEvent(s.display(), *key, True, 0);
  XTestFakeKeyEvent(s.display(), *key, False, 0);
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) XTestFakeKeyEvent(s.display(), *it, False, 0);
  XSync(s.display(), False);
  if (s.connection->dead()) return std::unexpected(std::string(kConnectionLost));
  return {};
}

size_t SyntheticInput::borrowed_keycodes() const {
  std::lock_guard hold(state_->mutex);
  return static_cast<size_t>(std::count_if(state_->spares.begin(), state_->spares.end(),
                                           [](const Spare& s) { return s.sym != NoSymbol; }));
}

void SyntheticInput::restore_now() {
  std::lock_guard hold(state_->mutex);
  if (!state_->connection->dead()) state_->restore();
}

}  // namespace orvix::platform::x11
