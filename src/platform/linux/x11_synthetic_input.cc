#include "platform/linux/x11_synthetic_input.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <unordered_set>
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
// A spare key holds one character without Shift and one with it.
constexpr int kLevels = 2;
constexpr size_t kNever = static_cast<size_t>(-1);

struct KeyPlace {
  KeyCode code = 0;
  bool shift = false;
};

// A keycode the layout leaves empty: the characters we put on it for now, and the key as the
// keymap had it, to give it back unchanged.
struct Spare {
  KeyCode code = 0;
  std::array<KeySym, kLevels> syms{NoSymbol, NoSymbol};
  XkbSymMapRec original{};
  std::vector<KeySym> original_syms;

  bool borrowed() const { return syms[0] != NoSymbol || syms[1] != NoSymbol; }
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

bool key_is_empty(XkbDescPtr keyboard, int code) {
  const int count = XkbKeyNumSyms(keyboard, code);
  const KeySym* syms = XkbKeySymsPtr(keyboard, code);
  return std::all_of(syms, syms + count, [](KeySym sym) { return sym == NoSymbol; });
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
  std::vector<Spare> spares;
  // Every change of ours covers the spare keys from the lowest to the highest, so that a client
  // sees one change of one range each time. Xlib forgets a change that comes in while it reloads
  // another range, and would then type from a stale map.
  int spare_low = 0;
  int spare_high = -1;
  std::bitset<256> spare_bits;
  mutable std::mutex spare_bits_mutex;  // for readers on other threads; written under `mutex` too
  bool two_levels = true;
  KeyNames names;
  ModifierMasks masks;
  KeyCode shift_code = 0;

  std::unordered_map<KeySym, KeyPlace> places;        // the layout's keys
  std::unordered_map<KeySym, KeyPlace> spare_places;  // the spare keys' characters
  std::optional<unsigned int> places_state;           // the group and lock state `places` were read for
  unsigned int typing_state = 0;                      // the group and lock state now
  bool keymap_changed = true;
  // The requests of our own keymap changes (from, to), to tell their notifications from others'.
  std::vector<std::pair<unsigned long, unsigned long>> own_changes;

  // When the server had the last key event of each keycode and level (shifted or not). The keys
  // pressed since the last sync are in flight: they may not have reached it yet.
  std::array<std::array<Clock::time_point, kLevels>, 256> sent_at{};
  std::vector<std::pair<KeyCode, int>> in_flight;

  std::optional<char16_t> pending_high;
  bool after_cr = false;
  Clock::time_point last_activity{};
  bool borrowed = false;

  Display* display() const { return connection->get(); }

  // The keyboard's layout as it is now. The spare keys we hold keep their characters as long as
  // the keymap still has them there; a key the keymap gave something else is no longer spare.
  void load_keymap() {
    XDisplayKeycodes(display(), &min_code, &max_code);
    XkbDescPtr keyboard = XkbGetMap(display(), XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    std::vector<Spare> found;
    if (keyboard != nullptr) {
      for (int code = std::max<int>(min_code, keyboard->min_key_code); code <= std::min(max_code, 255); ++code) {
        if (code > keyboard->max_key_code) break;
        const auto held = std::find_if(spares.begin(), spares.end(), [&](const Spare& s) { return s.code == code; });
        if (held != spares.end() && held->borrowed() && holds(keyboard, *held)) {
          found.push_back(*held);
          continue;
        }
        if (!key_is_empty(keyboard, code)) continue;
        Spare spare;
        spare.code = static_cast<KeyCode>(code);
        spare.original = keyboard->map->key_sym_map[code];
        const KeySym* syms = XkbKeySymsPtr(keyboard, code);
        spare.original_syms.assign(syms, syms + XkbKeyNumSyms(keyboard, code));
        found.push_back(std::move(spare));
      }
      // The second character needs the two-level type to be what it always is: Shift, level 2.
      const XkbKeyTypePtr two = keyboard->map->num_types > XkbTwoLevelIndex ? &keyboard->map->types[XkbTwoLevelIndex]
                                                                            : nullptr;
      two_levels = two != nullptr && two->num_levels == 2 && two->mods.mask == ShiftMask;
      XkbFreeKeyboard(keyboard, 0, True);
    }
    spares = std::move(found);
    spare_low = spares.empty() ? 0 : spares.front().code;
    spare_high = spares.empty() ? -1 : spares.back().code;
    {
      std::lock_guard hold(spare_bits_mutex);
      spare_bits.reset();
      for (const Spare& spare : spares) spare_bits.set(spare.code);
    }
    names.load(display(), &spare_bits);
    masks = read_modifier_masks(display());
    shift_code = XKeysymToKeycode(display(), XK_Shift_L);
    if (shift_code == 0) two_levels = false;
    keymap_changed = false;
    places_state.reset();
    place_spares();
  }

  int levels() const { return two_levels ? kLevels : 1; }

  // Whether the keymap has the key as we left it.
  static bool holds(XkbDescPtr keyboard, const Spare& spare) {
    if (!spare.borrowed()) return key_is_empty(keyboard, spare.code);
    const int width = XkbKeyGroupsWidth(keyboard, spare.code);
    if (XkbKeyNumGroups(keyboard, spare.code) != 1 || width < 1 || width > kLevels) return false;
    const KeySym* syms = XkbKeySymsPtr(keyboard, spare.code);
    for (int level = 0; level < kLevels; ++level) {
      if ((level < width ? syms[level] : NoSymbol) != spare.syms[static_cast<size_t>(level)]) return false;
    }
    return true;
  }

  void place_spares() {
    spare_places.clear();
    for (const Spare& spare : spares) {
      for (int level = 0; level < kLevels; ++level) {
        if (spare.syms[level] != NoSymbol) spare_places[spare.syms[level]] = KeyPlace{spare.code, level == 1};
      }
    }
  }

  // Which key and level type each keysym, for the group and locks in `state`.
  void read_places(unsigned int state) {
    places.clear();
    XkbDescPtr keyboard = XkbGetMap(display(), XkbAllClientInfoMask, XkbUseCoreKbd);
    if (keyboard == nullptr) return;
    for (const bool shift : {false, true}) {
      for (int code = min_code; code <= max_code; ++code) {
        if (code < 256 && spare_bits.test(static_cast<size_t>(code))) continue;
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

  bool is_own_change(unsigned long serial) const {
    return std::any_of(own_changes.begin(), own_changes.end(),
                       [&](const auto& change) { return serial >= change.first && serial < change.second; });
  }

  // Reads what the server sent us: only keymap changes by others matter here.
  void drain_events() {
    while (XPending(display()) > 0) {
      XEvent event;
      XNextEvent(display(), &event);
      if (event.type != MappingNotify) continue;
      XRefreshKeyboardMapping(&event.xmapping);
      if (!is_own_change(event.xmapping.serial)) keymap_changed = true;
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
    typing_state = XkbBuildCoreState(locks, now.group);
    if (!places_state || *places_state != typing_state) read_places(typing_state);
    return {};
  }

  // Waits until no key is held down on the keyboard. A synthetic key takes on the modifiers the
  // user holds (Ctrl turns a letter into a shortcut), and while the key of a grabbed chord is
  // down every key goes to the grab instead of the focused window; letting go of the user's keys
  // for them would also reach the hotkey engine as their own release. Fails when the keys are
  // still down after the limit. The lock stays held, so that no other text slips in meanwhile.
  std::expected<void, std::string> wait_for_free_keyboard(bool* waited = nullptr) {
    const auto deadline = Clock::now() + options.held_keys_limit;
    for (;;) {
      char keys[32] = {0};
      XQueryKeymap(display(), keys);
      if (connection->dead()) return std::unexpected(std::string(kConnectionLost));
      if (std::all_of(std::begin(keys), std::end(keys), [](char bits) { return bits == 0; })) return {};
      if (waited != nullptr) *waited = true;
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
    in_flight.emplace_back(code, shift ? 1 : 0);
  }

  // Waits until the server has every key pressed so far; from then on their reuse gaps run.
  void sync_keys() {
    XSync(display(), False);
    const auto now = Clock::now();
    for (const auto& [code, level] : in_flight) sent_at[code][static_cast<size_t>(level)] = now;
    in_flight.clear();
  }

  // Gives the spare keys new contents (by index; no characters gives the key back as it was) in
  // one request for the whole spare range. The server is held meanwhile, so that the keys between
  // the spare ones are written back exactly as the server had them. False when the keymap no
  // longer has the spare keys as we left them (it is read again then) or the server refused.
  bool write_spares(const std::vector<std::pair<size_t, std::array<KeySym, kLevels>>>& contents) {
    Display* d = display();
    ErrorTrap trap(d);
    const unsigned long first = NextRequest(d);
    XGrabServer(d);
    XkbDescPtr keyboard = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    bool ok = keyboard != nullptr && keyboard->min_key_code <= spare_low && keyboard->max_key_code >= spare_high;
    if (ok) {
      for (const auto& [index, syms] : contents) {
        const Spare& spare = spares[index];
        if (!holds(keyboard, spare)) {
          ok = false;
          break;
        }
        XkbSymMapRec& key = keyboard->map->key_sym_map[spare.code];
        if (syms[0] == NoSymbol && syms[1] == NoSymbol) {
          KeySym* out = XkbResizeKeySyms(keyboard, spare.code, static_cast<int>(spare.original_syms.size()));
          if (out == nullptr && !spare.original_syms.empty()) {
            ok = false;
            break;
          }
          std::copy(spare.original_syms.begin(), spare.original_syms.end(), out);
          std::copy(std::begin(spare.original.kt_index), std::end(spare.original.kt_index), std::begin(key.kt_index));
          key.group_info = spare.original.group_info;
          key.width = spare.original.width;
        } else {
          KeySym* out = XkbResizeKeySyms(keyboard, spare.code, levels());
          if (out == nullptr) {
            ok = false;
            break;
          }
          for (int level = 0; level < levels(); ++level) out[level] = syms[static_cast<size_t>(level)];
          std::fill(std::begin(key.kt_index), std::end(key.kt_index), two_levels ? XkbTwoLevelIndex : XkbOneLevelIndex);
          key.group_info = XkbSetGroupInfo(1, XkbWrapIntoRange, 0);
          key.width = static_cast<unsigned char>(levels());
        }
      }
    }
    if (ok) {
      XkbMapChangesRec change{};
      change.changed = XkbKeySymsMask;
      change.first_key_sym = static_cast<KeyCode>(spare_low);
      change.num_key_syms = static_cast<unsigned char>(spare_high - spare_low + 1);
      ok = XkbChangeMap(d, keyboard, &change) == True;
    }
    if (keyboard != nullptr) XkbFreeKeyboard(keyboard, 0, True);
    XUngrabServer(d);
    own_changes.emplace_back(first, NextRequest(d));
    if (trap.sync() || connection->dead()) ok = false;
    // Every notification of the change is in by now.
    drain_events();
    own_changes.clear();
    if (!ok) {
      keymap_changed = true;
      return false;
    }
    for (const auto& [index, syms] : contents) spares[index].syms = syms;
    place_spares();
    borrowed = std::any_of(spares.begin(), spares.end(), [](const Spare& s) { return s.borrowed(); });
    return true;
  }

  // Puts the characters of `text` from `from` on that no key types on spare keys, as many as may
  // change now, the soonest needed first, in one keymap change. A spare key level that holds
  // something needed before the next wanted character keeps it. When nothing may change yet (all
  // levels were pressed within the reuse gap) it waits for the first to come free.
  std::expected<void, std::string> place(const std::vector<KeySym>& text, size_t from) {
    for (int attempt = 0; attempt < 3;) {
      if (connection->dead()) return std::unexpected(std::string(kConnectionLost));
      std::vector<std::pair<KeySym, size_t>> wanted;
      std::unordered_map<KeySym, size_t> next_use;
      for (size_t at = text.size(); at-- > from;) next_use[text[at]] = at;
      {
        std::unordered_set<KeySym> seen;
        for (size_t at = from; at < text.size(); ++at) {
          const KeySym sym = text[at];
          if (places.contains(sym) || spare_places.contains(sym) || !seen.insert(sym).second) continue;
          wanted.emplace_back(sym, at);
        }
      }
      if (wanted.empty()) return {};
      struct Candidate {
        size_t spare;
        int level;
        size_t next;  // when its character is needed next (kNever: not in this text, or none)
        bool empty;
        Clock::time_point sent;
      };
      std::vector<Candidate> candidates;
      const auto now = Clock::now();
      for (size_t index = 0; index < spares.size(); ++index) {
        const Spare& spare = spares[index];
        for (int level = 0; level < levels(); ++level) {
          const auto pressed = [&](const auto& key) { return key.first == spare.code && key.second == level; };
          if (std::any_of(in_flight.begin(), in_flight.end(), pressed)) continue;
          const Clock::time_point sent = sent_at[spare.code][static_cast<size_t>(level)];
          if (sent != Clock::time_point{} && sent + options.reuse_gap > now) continue;
          const KeySym held = spare.syms[static_cast<size_t>(level)];
          const auto use = next_use.find(held);
          candidates.push_back(Candidate{index, level, held == NoSymbol || use == next_use.end() ? kNever : use->second,
                                         held == NoSymbol, sent});
        }
      }
      // Empty levels first, then those whose character is needed last (or not at all), oldest first.
      std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.next != b.next) return a.next > b.next;
        if (a.empty != b.empty) return a.empty;
        return a.sent < b.sent;
      });
      std::vector<std::pair<size_t, std::array<KeySym, kLevels>>> contents;
      for (size_t i = 0; i < wanted.size() && i < candidates.size(); ++i) {
        if (wanted[i].second >= candidates[i].next) break;
        const Candidate& slot = candidates[i];
        auto entry = std::find_if(contents.begin(), contents.end(), [&](const auto& c) { return c.first == slot.spare; });
        if (entry == contents.end()) {
          contents.emplace_back(slot.spare, spares[slot.spare].syms);
          entry = std::prev(contents.end());
        }
        entry->second[static_cast<size_t>(slot.level)] = wanted[i].first;
      }
      if (!contents.empty()) {
        if (write_spares(contents)) return {};
        ++attempt;
        if (connection->dead()) return std::unexpected(std::string(kConnectionLost));
        load_keymap();
        read_places(typing_state);
        continue;
      }
      if (spares.empty()) return std::unexpected(std::string(kKeyDownEventFailed));
      // Every level was pressed a moment ago: wait for the first whose gap ends.
      sync_keys();
      Clock::time_point free_at = Clock::time_point::max();
      for (const Spare& spare : spares) {
        for (int level = 0; level < levels(); ++level) {
          free_at = std::min(free_at, sent_at[spare.code][static_cast<size_t>(level)] + options.reuse_gap);
        }
      }
      // Typing goes on: the restorer must not empty the spare keys under the keys just typed.
      last_activity = free_at;
      std::this_thread::sleep_until(free_at);
    }
    return std::unexpected(std::string(kKeyDownEventFailed));
  }

  // Gives every spare key back as the keymap had it.
  void restore() {
    borrowed = false;
    if (connection->dead() || std::none_of(spares.begin(), spares.end(), [](const Spare& s) { return s.borrowed(); })) {
      return;
    }
    sync_keys();
    drain_events();
    if (keymap_changed) load_keymap();
    std::vector<std::pair<size_t, std::array<KeySym, kLevels>>> contents;
    for (size_t index = 0; index < spares.size(); ++index) {
      if (spares[index].borrowed()) contents.emplace_back(index, std::array<KeySym, kLevels>{NoSymbol, NoSymbol});
    }
    if (!contents.empty()) (void)write_spares(contents);
    borrowed = false;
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
  state_->restore();
}

void SyntheticInput::run_restorer() {
  std::unique_lock lock(state_->mutex);
  // A key given back is a key given a new character: never within the reuse gap.
  const auto delay = std::max(state_->options.restore_delay, state_->options.reuse_gap);
  while (!state_->stopping) {
    if (!state_->borrowed) {
      state_->wake.wait(lock);
      continue;
    }
    const auto due = state_->last_activity + delay;
    if (Clock::now() < due) {
      state_->wake.wait_until(lock, due);
      continue;
    }
    state_->restore();
  }
}

std::expected<void, std::string> SyntheticInput::type(std::u16string_view units) {
  std::unique_lock lock(state_->mutex);
  State& s = *state_;
  if (auto ready = s.prepare(); !ready) return ready;
  // The keysyms of the run first, so that the characters it needs go on spare keys together.
  std::vector<KeySym> text;
  text.reserve(units.size());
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
    if (const auto sym = keysym_for(c)) text.push_back(*sym);
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const KeySym sym = text[i];
    std::optional<KeyPlace> key;
    if (auto place = s.places.find(sym); place != s.places.end()) key = place->second;
    if (!key) {
      auto spare = s.spare_places.find(sym);
      if (spare == s.spare_places.end()) {
        if (auto placed = s.place(text, i); !placed) return placed;
        spare = s.spare_places.find(sym);
        if (spare == s.spare_places.end()) return std::unexpected(std::string(kKeyDownEventFailed));
      }
      key = spare->second;
    }
    if (auto free = s.wait_for_free_keyboard(); !free) return free;
    s.tap(key->code, key->shift);
  }
  s.sync_keys();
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
  s.in_flight.emplace_back(*key, 0);
  s.sync_keys();
  if (s.connection->dead()) return std::unexpected(std::string(kConnectionLost));
  return {};
}

std::expected<bool, std::string> SyntheticInput::wait_for_free_keyboard() {
  std::lock_guard hold(state_->mutex);
  bool waited = false;
  if (auto free = state_->wait_for_free_keyboard(&waited); !free) return std::unexpected(free.error());
  return waited;
}

size_t SyntheticInput::borrowed_keycodes() const {
  std::lock_guard hold(state_->mutex);
  return static_cast<size_t>(
      std::count_if(state_->spares.begin(), state_->spares.end(), [](const Spare& s) { return s.borrowed(); }));
}

void SyntheticInput::restore_now() {
  std::lock_guard hold(state_->mutex);
  state_->restore();
}

std::bitset<256> SyntheticInput::spare_keycodes() const {
  std::lock_guard hold(state_->spare_bits_mutex);
  return state_->spare_bits;
}

}  // namespace orvix::platform::x11
