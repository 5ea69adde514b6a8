#include "platform/linux/x11_synthetic_input.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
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
// Plain, Shift, level three, level three with Shift.
constexpr int kMaxLevels = 4;
constexpr size_t kNever = static_cast<size_t>(-1);
// How long a key pressed into a reader that answers pings waits for the answer at the most.
constexpr std::chrono::seconds kPingPatience{3};
// How soon the restorer looks again for keys it could not give back yet.
constexpr std::chrono::milliseconds kRestorerRetry{100};

using Levels = std::array<KeySym, kMaxLevels>;
constexpr Levels kEmpty{NoSymbol, NoSymbol, NoSymbol, NoSymbol};

struct KeyPlace {
  KeyCode code = 0;
  int level = 0;  // bit 0: Shift, bit 1: the level-three key
};

// The last key event of a keycode and level: when the server had it, and the window it went to
// when that one answers pings (else none).
struct Press {
  std::chrono::steady_clock::time_point at{};
  Window reader = None;
};

// A keycode the layout leaves empty: the characters we put on it for now, and the key as the
// keymap had it, to give it back unchanged.
struct Spare {
  KeyCode code = 0;
  Levels syms = kEmpty;
  XkbSymMapRec original{};
  std::vector<KeySym> original_syms;

  bool borrowed() const { return syms != kEmpty; }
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

// UTF-16 units to the keysyms that type them, carrying a pair or a CR LF split between calls.
struct Decoder {
  std::optional<char16_t> pending_high;
  bool after_cr = false;

  void decode(std::u16string_view units, std::vector<KeySym>& out) {
    size_t at = 0;
    while (at < units.size()) {
      char32_t c = 0;
      const char16_t unit = units[at++];
      if (pending_high) {
        const char16_t high = *pending_high;
        pending_high.reset();
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
          c = 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (unit - 0xDC00);
        } else {
          c = 0xFFFD;
          --at;  // the unit is read again on its own
        }
      } else if (unit >= 0xD800 && unit <= 0xDBFF) {
        pending_high = unit;
        continue;
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        c = 0xFFFD;
      } else {
        c = unit;
      }
      const bool lf_after_cr = c == U'\n' && after_cr;
      after_cr = c == U'\r';
      if (lf_after_cr) continue;
      if (const auto sym = keysym_for(c)) out.push_back(*sym);
    }
  }
};

bool key_is_empty(XkbDescPtr keyboard, int code) {
  const int count = XkbKeyNumSyms(keyboard, code);
  const KeySym* syms = XkbKeySymsPtr(keyboard, code);
  return std::all_of(syms, syms + count, [](KeySym sym) { return sym == NoSymbol; });
}

// The modifier that the key sets while it is down, when it sets exactly one of Mod1 to Mod5.
unsigned int single_modifier_set_by(XkbDescPtr keyboard, int code) {
  if (!XkbKeyHasActions(keyboard, code)) return 0;
  const XkbAction* action = XkbKeyActionEntry(keyboard, code, 0, 0);
  if (action == nullptr || action->type != XkbSA_SetMods) return 0;
  const unsigned int mask = (action->mods.flags & XkbSA_UseModMapMods) != 0 ? keyboard->map->modmap[code]
                                                                              : action->mods.mask;
  const unsigned int mods = Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
  return std::popcount(mask) == 1 && (mask & mods) == mask ? mask : 0;
}

// The index of a type that maps exactly Shift to level 2, `third` to level 3 and both to 4.
std::optional<int> four_level_type(XkbDescPtr keyboard, unsigned int third) {
  for (int index = 0; index < keyboard->map->num_types; ++index) {
    const XkbKeyTypeRec& type = keyboard->map->types[index];
    if (type.num_levels != 4 || type.mods.mask != (ShiftMask | third) || type.map_count != 3) continue;
    bool exact = true;
    for (int entry = 0; entry < type.map_count && exact; ++entry) {
      const XkbKTMapEntryRec& map = type.map[entry];
      const unsigned int wanted = map.level == 1 ? ShiftMask : map.level == 2 ? third : (ShiftMask | third);
      exact = map.active && map.level >= 1 && map.level <= 3 && map.mods.mask == wanted &&
              (type.preserve == nullptr || type.preserve[entry].mask == 0);
    }
    if (exact) return index;
  }
  return std::nullopt;
}

}  // namespace

struct SyntheticInput::State {
  SyntheticInputOptions options;
  std::unique_ptr<Connection> connection;

  // Held by whoever talks to the server: a typing (waits included), a chord, a restore. Everything
  // below but the published part is theirs.
  std::mutex turn;

  // What other threads read, and the restorer's clock; held only for a moment.
  mutable std::mutex shared;
  std::condition_variable wake;
  bool stopping = false;
  // When the restorer gives the spare keys back.
  Clock::time_point restore_due{};
  std::bitset<256> published_spares;
  size_t published_borrowed = 0;

  int min_code = 8;
  int max_code = 255;
  std::vector<Spare> spares;
  // Every change of ours covers the spare keys from the lowest to the highest, so that a client
  // sees one change of one range each time. Xlib forgets a change that comes in while it reloads
  // another range, and would then type from a stale map.
  int spare_low = 0;
  int spare_high = -1;
  std::bitset<256> spare_bits;
  // How many places each key has (4, 2 or 1), and what makes the upper ones.
  int levels = 2;
  int spare_type = XkbTwoLevelIndex;
  KeyCode shift_code = 0;
  KeyCode level3_code = 0;
  unsigned int level3_mask = 0;
  KeyNames names;
  ModifierMasks masks;

  std::unordered_map<KeySym, KeyPlace> places;        // the layout's keys
  std::unordered_map<KeySym, KeyPlace> spare_places;  // the spare keys' characters
  std::optional<unsigned int> places_state;           // the group and lock state `places` were read for
  unsigned int typing_state = 0;                      // the group and lock state now
  bool keymap_changed = true;
  // The requests of our own keymap changes (from, to), to tell their notifications from others'.
  std::vector<std::pair<unsigned long, unsigned long>> own_changes;

  // The last key event of each keycode and level. The keys pressed since the last sync are in
  // flight: they may not have reached the server yet.
  std::array<std::array<Press, kMaxLevels>, 256> presses{};
  std::vector<std::pair<KeyCode, int>> in_flight;

  // The window the keys go to. One that answers pings (_NET_WM_PING, as window managers send
  // them) answers once it has taken in every event sent before: the keys pressed before may take
  // new characters then, however late it reads, and not before (up to the patience). The others
  // get the reuse gap.
  Atom wm_protocols = None;
  Atom net_wm_ping = None;
  long ping_cookie = 0;  // tells the answers to our pings from those to the window manager's
  Window reader = None;
  bool reader_answers_pings = false;
  uint64_t pings_sent = 0;
  uint64_t pings_answered = 0;
  // The ping awaiting its answer (0: none; the root window is watched meanwhile), its reader and
  // when it was sent.
  uint64_t pending_ping = 0;
  Window pending_reader = None;
  Clock::time_point pending_sent{};
  // The reader that last answered, and when the ping it answered was sent.
  Window confirmed_reader = None;
  Clock::time_point confirmed_at{};

  Decoder decoder;
  // The announced text and how much of it was typed.
  std::u16string expected;
  size_t expected_at = 0;

  Display* display() const { return connection->get(); }

  unsigned int level_mods(int level) const {
    return ((level & 1) != 0 ? ShiftMask : 0u) | ((level & 2) != 0 ? level3_mask : 0u);
  }

  // Tells the other threads what the spare keys are now.
  void publish() {
    spare_bits.reset();
    size_t borrowed = 0;
    for (const Spare& spare : spares) {
      spare_bits.set(spare.code);
      if (spare.borrowed()) ++borrowed;
    }
    std::lock_guard hold(shared);
    published_spares = spare_bits;
    published_borrowed = borrowed;
  }

  // The keyboard's layout as it is now. The spare keys we hold keep their characters as long as
  // the keymap still has them there; a key the keymap gave something else is no longer spare.
  void load_keymap() {
    XDisplayKeycodes(display(), &min_code, &max_code);
    masks = read_modifier_masks(display());
    shift_code = XKeysymToKeycode(display(), XK_Shift_L);
    XkbDescPtr keyboard = XkbGetMap(
        display(), XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask | XkbModifierMapMask, XkbUseCoreKbd);
    std::vector<Spare> found;
    levels = 1;
    spare_type = XkbOneLevelIndex;
    level3_code = 0;
    level3_mask = 0;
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
      read_levels(keyboard);
      XkbFreeKeyboard(keyboard, 0, True);
    }
    spares = std::move(found);
    spare_low = spares.empty() ? 0 : spares.front().code;
    spare_high = spares.empty() ? -1 : spares.back().code;
    publish();
    names.load(display(), &spare_bits);
    keymap_changed = false;
    places_state.reset();
    place_spares();
  }

  // How many characters a spare key holds. The second needs the two-level type to be what it
  // always is (Shift, level 2); the third and fourth the layout's level-three key, setting a
  // modifier that no chord names, and a type that maps Shift and that modifier on levels 2 to 4.
  void read_levels(XkbDescPtr keyboard) {
    const XkbKeyTypePtr two = keyboard->map->num_types > XkbTwoLevelIndex ? &keyboard->map->types[XkbTwoLevelIndex]
                                                                          : nullptr;
    if (shift_code == 0 || two == nullptr || two->num_levels != 2 || two->mods.mask != ShiftMask) return;
    levels = 2;
    spare_type = XkbTwoLevelIndex;
    const int last = std::min<int>(keyboard->max_key_code, 255);
    for (int code = keyboard->min_key_code; code <= last; ++code) {
      if (XkbKeyNumGroups(keyboard, code) != 1 || XkbKeySymsPtr(keyboard, code)[0] != XK_ISO_Level3_Shift) continue;
      const unsigned int mask = single_modifier_set_by(keyboard, code);
      if (mask == 0 || mask == masks.alt || mask == masks.meta || mask == masks.num_lock || mask == masks.scroll_lock) {
        continue;
      }
      if (const auto four = four_level_type(keyboard, mask)) {
        levels = 4;
        spare_type = *four;
        level3_code = static_cast<KeyCode>(code);
        level3_mask = mask;
        return;
      }
    }
  }

  // Whether the keymap has the key as we left it.
  static bool holds(XkbDescPtr keyboard, const Spare& spare) {
    if (!spare.borrowed()) return key_is_empty(keyboard, spare.code);
    const int width = XkbKeyGroupsWidth(keyboard, spare.code);
    if (XkbKeyNumGroups(keyboard, spare.code) != 1 || width < 1 || width > kMaxLevels) return false;
    const KeySym* syms = XkbKeySymsPtr(keyboard, spare.code);
    for (int level = 0; level < kMaxLevels; ++level) {
      if ((level < width ? syms[level] : NoSymbol) != spare.syms[static_cast<size_t>(level)]) return false;
    }
    return true;
  }

  void place_spares() {
    spare_places.clear();
    for (const Spare& spare : spares) {
      // A layout loaded meanwhile may have fewer levels: what is above them is placed again.
      for (int level = 0; level < levels; ++level) {
        if (spare.syms[level] != NoSymbol) spare_places[spare.syms[level]] = KeyPlace{spare.code, level};
      }
    }
  }

  // Which key and level type each keysym, for the group and locks in `state`.
  void read_places(unsigned int state) {
    places.clear();
    XkbDescPtr keyboard = XkbGetMap(display(), XkbAllClientInfoMask, XkbUseCoreKbd);
    if (keyboard == nullptr) return;
    for (int level = 0; level < levels; ++level) {
      for (int code = min_code; code <= max_code; ++code) {
        if (code < 256 && spare_bits.test(static_cast<size_t>(code))) continue;
        unsigned int consumed = 0;
        KeySym sym = NoSymbol;
        if (!XkbTranslateKeyCode(keyboard, static_cast<KeyCode>(code), state | level_mods(level), &consumed, &sym) ||
            sym == NoSymbol) {
          continue;
        }
        places.try_emplace(sym, KeyPlace{static_cast<KeyCode>(code), level});
      }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    places_state = state;
  }

  bool is_own_change(unsigned long serial) const {
    return std::any_of(own_changes.begin(), own_changes.end(),
                       [&](const auto& change) { return serial >= change.first && serial < change.second; });
  }

  // Reads what the server sent us: keymap changes by others and the answers to our pings.
  void drain_events() {
    while (XPending(display()) > 0) {
      XEvent event;
      XNextEvent(display(), &event);
      if (event.type == ClientMessage) {
        const XClientMessageEvent& message = event.xclient;
        if (message.message_type == wm_protocols && message.format == 32 &&
            static_cast<Atom>(message.data.l[0]) == net_wm_ping && message.data.l[3] == ping_cookie) {
          pings_answered = std::max(pings_answered, static_cast<uint64_t>(message.data.l[1]));
        }
        continue;
      }
      if (event.type != MappingNotify) continue;
      XRefreshKeyboardMapping(&event.xmapping);
      if (!is_own_change(event.xmapping.serial)) keymap_changed = true;
    }
  }

  // Waits until the server sends something or the deadline passes.
  void wait_for_events(Clock::time_point deadline) {
    if (XPending(display()) > 0) return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd fd{connection->fd(), POLLIN, 0};
    (void)::poll(&fd, 1, static_cast<int>(std::clamp<long long>(left, 0, 60000)));
  }

  // Finds the top-level window of the keyboard focus and whether it answers pings (read again
  // for each text: a window's id is given to another once it is gone).
  void find_reader() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display(), &focus, &revert);
    if (focus == PointerRoot) {
      Window root = None;
      int x = 0;
      int y = 0;
      unsigned int buttons = 0;
      Window child = None;
      XQueryPointer(display(), connection->root(), &root, &child, &x, &y, &x, &y, &buttons);
      focus = child;
    }
    reader = None;
    reader_answers_pings = false;
    for (Window window = focus; window != None && window != connection->root();) {
      if (auto protocols = read_property(display(), window, wm_protocols, XA_ATOM)) {
        reader = window;
        reader_answers_pings = std::find(protocols->items.begin(), protocols->items.end(),
                                         static_cast<long>(net_wm_ping)) != protocols->items.end();
        return;
      }
      Window root = None;
      Window parent = None;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display(), window, &root, &parent, &children, &count)) return;
      if (children != nullptr) XFree(children);
      window = parent;
    }
  }

  // Asks the reader to answer a ping, unless one is awaited already. Its answer goes to the root
  // window, which is watched until then.
  void ask_reader() {
    // A ping still out to another window (one that may be gone) says nothing of this one.
    if (pending_ping != 0 && pending_reader != reader) stop_waiting_for_answer();
    if (!reader_answers_pings || pending_ping != 0 || connection->dead()) return;
    sync_keys();
    XSelectInput(display(), connection->root(), SubstructureNotifyMask);
    pending_sent = Clock::now();
    pending_reader = reader;
    pending_ping = ping_reader();
    XFlush(display());
  }

  // Reads what came; true once the awaited ping was answered.
  bool note_answer() {
    drain_events();
    if (pending_ping == 0 || pings_answered < pending_ping) return false;
    confirmed_reader = pending_reader;
    confirmed_at = pending_sent;
    stop_waiting_for_answer();
    return true;
  }

  void stop_waiting_for_answer() {
    if (pending_ping == 0) return;
    pending_ping = 0;
    XSelectInput(display(), connection->root(), NoEventMask);
    XFlush(display());
  }

  // Asks the reader and waits for its answer until the deadline; true once it has taken in every
  // key sent before.
  bool confirm_reader(Clock::time_point deadline) {
    ask_reader();
    if (pending_ping == 0) return false;
    while (!note_answer()) {
      if (Clock::now() >= deadline || connection->dead()) {
        stop_waiting_for_answer();
        return false;
      }
      wait_for_events(deadline);
    }
    return true;
  }

  // Sends the reader a ping; its number.
  uint64_t ping_reader() {
    XEvent event{};
    XClientMessageEvent& message = event.xclient;
    message.type = ClientMessage;
    message.window = reader;
    message.message_type = wm_protocols;
    message.format = 32;
    message.data.l[0] = static_cast<long>(net_wm_ping);
    message.data.l[1] = static_cast<long>(++pings_sent);
    message.data.l[2] = static_cast<long>(reader);
    message.data.l[3] = ping_cookie;
    XSendEvent(display(), reader, False, NoEventMask, &event);
    return pings_sent;
  }

  // Whether the keycode and level may take a new character now.
  bool may_change(const Press& press, Clock::time_point now) const {
    if (press.at == Clock::time_point{}) return true;
    if (press.reader != None && press.reader == confirmed_reader && press.at <= confirmed_at) return true;
    return now >= free_at(press);
  }
  // When it may at the latest.
  Clock::time_point free_at(const Press& press) const {
    return press.at + (press.reader != None ? std::max<Clock::duration>(kPingPatience, options.reuse_gap)
                                            : Clock::duration(options.reuse_gap));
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
  // still down after the limit. The caller keeps its turn, so that no other text slips in.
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
    return keys_held_down_failure(std::chrono::duration_cast<std::chrono::seconds>(options.held_keys_limit));
  }

  void tap(const KeyPlace& key) {
    const bool shift = (key.level & 1) != 0 && shift_code != 0;
    const bool third = (key.level & 2) != 0 && level3_code != 0;
    // The level-three key first: on layouts where it has a second level of its own, Shift held
    // before it would press that one instead.
    if (third) XTestFakeKeyEvent(display(), level3_code, True, 0);
    if (shift) XTestFakeKeyEvent(display(), shift_code, True, 0);
    XTestFakeKeyEvent(display(), key.code, True, 0);
    XTestFakeKeyEvent(display(), key.code, False, 0);
    if (shift) XTestFakeKeyEvent(display(), shift_code, False, 0);
    if (third) XTestFakeKeyEvent(display(), level3_code, False, 0);
    in_flight.emplace_back(key.code, key.level);
  }

  // Waits until the server has every key pressed so far; from then on their reuse gaps run.
  void sync_keys() {
    XSync(display(), False);
    const Press press{Clock::now(), reader_answers_pings ? reader : None};
    for (const auto& [code, level] : in_flight) presses[code][static_cast<size_t>(level)] = press;
    in_flight.clear();
  }

  // Gives the spare keys new contents (by index; no characters gives the key back as it was) in
  // one request for the whole spare range. The server is held meanwhile, so that the keys between
  // the spare ones are written back exactly as the server had them. False when the keymap no
  // longer has the spare keys as we left them (it is read again then) or the server refused.
  bool write_spares(const std::vector<std::pair<size_t, Levels>>& contents) {
    Display* d = display();
    ErrorTrap trap(d);
    const unsigned long first = NextRequest(d);
    XGrabServer(d);
    XkbDescPtr keyboard = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    bool ok = keyboard != nullptr && keyboard->min_key_code <= spare_low && keyboard->max_key_code >= spare_high &&
              keyboard->map->num_types > spare_type;
    for (size_t i = 0; ok && i < contents.size(); ++i) {
      const auto& [index, syms] = contents[i];
      const Spare& spare = spares[index];
      XkbSymMapRec& key = keyboard->map->key_sym_map[spare.code];
      if (!holds(keyboard, spare)) {
        ok = false;
      } else if (syms == kEmpty) {
        KeySym* out = XkbResizeKeySyms(keyboard, spare.code, static_cast<int>(spare.original_syms.size()));
        ok = out != nullptr || spare.original_syms.empty();
        if (ok) {
          std::copy(spare.original_syms.begin(), spare.original_syms.end(), out);
          std::copy(std::begin(spare.original.kt_index), std::end(spare.original.kt_index), std::begin(key.kt_index));
          key.group_info = spare.original.group_info;
          key.width = spare.original.width;
        }
      } else {
        KeySym* out = XkbResizeKeySyms(keyboard, spare.code, levels);
        ok = out != nullptr;
        if (ok) {
          std::copy(syms.begin(), syms.begin() + levels, out);
          std::fill(std::begin(key.kt_index), std::end(key.kt_index), static_cast<unsigned char>(spare_type));
          key.group_info = XkbSetGroupInfo(1, XkbWrapIntoRange, 0);
          key.width = static_cast<unsigned char>(levels);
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
    publish();
    return true;
  }

  // Puts the characters of `text` from `from` on that no key types on spare keys, as many as may
  // change now, the soonest needed first, in one keymap change. A spare key level that holds
  // something needed before the next wanted character keeps it. When nothing may change yet (all
  // levels were pressed a moment ago) it waits for the first to come free.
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
        for (int level = 0; level < levels; ++level) {
          const auto pressed = [&](const auto& key) { return key.first == spare.code && key.second == level; };
          if (std::any_of(in_flight.begin(), in_flight.end(), pressed)) continue;
          const Press& press = presses[spare.code][static_cast<size_t>(level)];
          if (!may_change(press, now)) continue;
          const KeySym held = spare.syms[static_cast<size_t>(level)];
          const auto use = next_use.find(held);
          candidates.push_back(Candidate{index, level, held == NoSymbol || use == next_use.end() ? kNever : use->second,
                                         held == NoSymbol, press.at});
        }
      }
      // Those whose character is needed last (or not at all) first; among them empty ones, the
      // lower levels (fewer keys to press), the oldest.
      std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.next != b.next) return a.next > b.next;
        if (a.empty != b.empty) return a.empty;
        if (a.level != b.level) return a.level < b.level;
        return a.sent < b.sent;
      });
      std::vector<std::pair<size_t, Levels>> contents;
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
      // Every level was pressed a moment ago: wait for the reader's answer or the first to come free.
      sync_keys();
      const auto synced = Clock::now();
      Clock::time_point first_free = Clock::time_point::max();
      bool ask_reader = false;
      for (const Spare& spare : spares) {
        for (int level = 0; level < levels; ++level) {
          const Press& press = presses[spare.code][static_cast<size_t>(level)];
          const bool free = may_change(press, synced);
          first_free = std::min(first_free, free ? synced : free_at(press));
          ask_reader = ask_reader || (!free && press.reader != None && press.reader == reader);
        }
      }
      if (!ask_reader || !confirm_reader(first_free)) std::this_thread::sleep_until(first_free);
    }
    return std::unexpected(std::string(kKeyDownEventFailed));
  }

  // The rest of the announced text after `run`, when the run is its next part; else none, and
  // the announcement is over.
  std::u16string_view follow_expected(std::u16string_view run) {
    std::u16string_view rest = std::u16string_view(expected).substr(std::min(expected_at, expected.size()));
    if (!rest.starts_with(run) || run.size() == rest.size()) {
      expected.clear();
      expected_at = 0;
      return {};
    }
    expected_at += run.size();
    return rest.substr(run.size());
  }

  std::expected<void, std::string> type(std::u16string_view units) {
    if (auto ready = prepare(); !ready) return ready;
    if (expected_at == 0) find_reader();
    const std::u16string_view ahead = follow_expected(units);
    std::vector<KeySym> text;
    text.reserve(units.size());
    decoder.decode(units, text);
    // The keys of what follows join the first change that this run needs.
    const size_t run = text.size();
    bool looked_ahead = ahead.empty();
    for (size_t i = 0; i < run; ++i) {
      std::optional<KeyPlace> key;
      if (auto found = places.find(text[i]); found != places.end()) {
        key = found->second;
      } else if (auto spare = spare_places.find(text[i]); spare != spare_places.end()) {
        key = spare->second;
      } else {
        if (!looked_ahead) {
          Decoder after = decoder;
          after.decode(ahead, text);
          looked_ahead = true;
        }
        if (auto placed = place(text, i); !placed) return placed;
        spare = spare_places.find(text[i]);
        if (spare == spare_places.end()) return std::unexpected(std::string(kKeyDownEventFailed));
        key = spare->second;
      }
      if (auto free = wait_for_free_keyboard(); !free) return free;
      tap(*key);
    }
    sync_keys();
    if (connection->dead()) return std::unexpected(std::string(kConnectionLost));
    return {};
  }

  // Gives the spare keys back as the keymap had them: all at once, or else those that may change,
  // asking the reader about the others. True when none is left.
  bool restore(bool at_once) {
    if (connection->dead()) return true;
    sync_keys();
    (void)note_answer();
    if (keymap_changed) load_keymap();
    const auto now = Clock::now();
    const auto free = [&](const Spare& spare) {
      const auto& key = presses[spare.code];
      return std::all_of(key.begin(), key.end(), [&](const Press& p) { return may_change(p, now); });
    };
    std::vector<std::pair<size_t, Levels>> contents;
    bool left = false;
    for (size_t index = 0; index < spares.size(); ++index) {
      if (!spares[index].borrowed()) continue;
      if (at_once || free(spares[index])) {
        contents.emplace_back(index, kEmpty);
      } else {
        left = true;
      }
    }
    if (!contents.empty() && !write_spares(contents)) left = true;
    if (left) {
      ask_reader();
    } else {
      stop_waiting_for_answer();
    }
    return !left;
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
  state->wm_protocols = state->connection->atom("WM_PROTOCOLS");
  state->net_wm_ping = state->connection->atom("_NET_WM_PING");
  state->ping_cookie = static_cast<long>(std::random_device{}() & 0x7FFFFFFF);
  state->load_keymap();
  return std::unique_ptr<SyntheticInput>(new SyntheticInput(std::move(state)));
}

SyntheticInput::SyntheticInput(std::unique_ptr<State> state) : state_(std::move(state)) {
  restorer_ = std::thread([this] { run_restorer(); });
}

SyntheticInput::~SyntheticInput() {
  {
    std::lock_guard hold(state_->shared);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (restorer_.joinable()) restorer_.join();
  std::lock_guard turn(state_->turn);
  state_->restore(true);
}

void SyntheticInput::run_restorer() {
  State& s = *state_;
  std::unique_lock lock(s.shared);
  while (!s.stopping) {
    if (s.published_borrowed == 0) {
      s.wake.wait(lock);
      continue;
    }
    if (Clock::now() < s.restore_due) {
      s.wake.wait_until(lock, s.restore_due);
      continue;
    }
    lock.unlock();
    bool done = true;
    {
      std::lock_guard turn(s.turn);
      bool still_due = false;
      {
        std::lock_guard hold(s.shared);
        // A typing may have run while this waited for its turn.
        still_due = !s.stopping && Clock::now() >= s.restore_due;
      }
      if (still_due) done = s.restore(false);
    }
    lock.lock();
    // Keys not given back yet (not read yet, or refused) are looked at again soon.
    if (!done) s.restore_due = std::max(s.restore_due, Clock::now() + kRestorerRetry);
  }
}

void SyntheticInput::expect(std::u16string_view units) {
  std::lock_guard turn(state_->turn);
  state_->expected.assign(units);
  state_->expected_at = 0;
}

std::expected<void, std::string> SyntheticInput::type(std::u16string_view units) {
  State& s = *state_;
  std::expected<void, std::string> typed;
  {
    std::lock_guard turn(s.turn);
    typed = s.type(units);
    // A text cut short is not followed on: the next one looks for its own window.
    if (!typed) {
      s.expected.clear();
      s.expected_at = 0;
    }
    // Due again before the turn is let go: a restorer waiting for it would otherwise give the
    // keys back between two runs of one text.
    std::lock_guard hold(s.shared);
    // A key given back is a key given a new character: never within the reuse gap.
    s.restore_due = Clock::now() + std::max(s.options.restore_delay, s.options.reuse_gap);
  }
  s.wake.notify_all();
  return typed;
}

std::expected<void, std::string> SyntheticInput::chord(const KeyChord& chord) {
  std::lock_guard turn(state_->turn);
  State& s = *state_;
  if (auto ready = s.prepare(); !ready) return ready;
  // A letter is pressed where the layout has it, so that Ctrl+V pastes on every layout; other
  // keys by their position.
  std::optional<KeyCode> key;
  if (chord.key.size() == 4 && chord.key.starts_with("Key") && chord.key[3] >= 'A' && chord.key[3] <= 'Z') {
    const KeySym letter = XK_a + (chord.key[3] - 'A');
    if (auto place = s.places.find(letter); place != s.places.end() && place->second.level == 0) {
      key = place->second.code;
    }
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
  std::lock_guard hold(state_->turn);
  bool waited = false;
  if (auto free = state_->wait_for_free_keyboard(&waited); !free) return std::unexpected(free.error());
  return waited;
}

size_t SyntheticInput::borrowed_keycodes() const {
  std::lock_guard hold(state_->shared);
  return state_->published_borrowed;
}

void SyntheticInput::restore_now() {
  std::lock_guard turn(state_->turn);
  state_->restore(true);
}

std::bitset<256> SyntheticInput::spare_keycodes() const {
  std::lock_guard hold(state_->shared);
  return state_->published_spares;
}

}  // namespace orvix::platform::x11
