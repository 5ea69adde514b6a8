#include "platform/linux/x11_key_tap.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "platform/linux/x11_display.h"
#include "platform/linux/x11_key_names.h"
#include "platform/linux/x11_synthetic_input.h"

namespace orvix::platform {

namespace {

constexpr const char* kConnectionLost = "the X server connection was lost";

struct GrabbedKey {
  KeyCode code = 0;
  unsigned int modifiers = 0;
};

}  // namespace

struct X11KeyTap::Impl {
  std::string display_name;
  std::unique_ptr<x11::SyntheticInput> input;
  int wake_fd = -1;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<KeyChord> reserved;
  bool reserved_dirty = false;
  std::vector<KeyChord> grabbed;
  bool grab_active = false;
  bool grabbing = false;
  bool end_requested = false;

  void wake() const {
    const uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }
};

namespace {

// One grab's connection and what it holds on the server.
class GrabSession {
 public:
  GrabSession(X11KeyTap::Impl& tap, x11::Connection& connection) : tap_(tap), connection_(connection) {}

  // Reads the key names and modifiers; whether they changed. The spare keycodes our typing puts
  // characters on for a moment are never named by those characters.
  bool load_keyboard() {
    const std::bitset<256> spare = tap_.input->spare_keycodes();
    x11::KeyNames names;
    names.load(connection_.get(), &spare);
    const x11::ModifierMasks masks = x11::read_modifier_masks(connection_.get());
    const bool changed = !(names == names_) || !(masks == masks_);
    names_ = std::move(names);
    masks_ = masks;
    return changed;
  }

  // Replaces the passive grabs with the reserved chords; a chord another client holds is left out.
  void apply_grabs() {
    Display* display = connection_.get();
    for (const GrabbedKey& key : keys_) XUngrabKey(display, key.code, key.modifiers, connection_.root());
    keys_.clear();
    std::vector<KeyChord> chords;
    {
      std::lock_guard hold(tap_.mutex);
      chords = tap_.reserved;
      tap_.reserved_dirty = false;
    }
    for (const KeyChord& chord : learned_) {
      if (std::find(chords.begin(), chords.end(), chord) == chords.end()) chords.push_back(chord);
    }
    std::vector<KeyChord> grabbed;
    const unsigned int locks[] = {0u, static_cast<unsigned int>(LockMask), masks_.num_lock, masks_.scroll_lock};
    for (const KeyChord& chord : chords) {
      const auto code = keycode_of(chord.key);
      const unsigned int modifiers = (chord.ctrl ? ControlMask : 0u) | (chord.shift ? ShiftMask : 0u) |
                                     (chord.alt ? masks_.alt : 0u) | (chord.meta ? masks_.meta : 0u);
      if (!code || modifiers == 0) continue;
      std::vector<GrabbedKey> combos;
      for (unsigned int mask = 0; mask < 8; ++mask) {
        unsigned int extra = 0;
        for (int bit = 0; bit < 3; ++bit) {
          if ((mask & (1u << bit)) != 0) extra |= locks[bit + 1];
        }
        const GrabbedKey key{static_cast<KeyCode>(*code), modifiers | extra};
        if (std::any_of(combos.begin(), combos.end(),
                        [&](const GrabbedKey& k) { return k.modifiers == key.modifiers; })) {
          continue;
        }
        combos.push_back(key);
      }
      x11::ErrorTrap trap(display);
      for (const GrabbedKey& key : combos) {
        XGrabKey(display, key.code, key.modifiers, connection_.root(), False, GrabModeAsync, GrabModeSync);
      }
      if (trap.sync()) {
        for (const GrabbedKey& key : combos) XUngrabKey(display, key.code, key.modifiers, connection_.root());
        continue;
      }
      keys_.insert(keys_.end(), combos.begin(), combos.end());
      grabbed.push_back(chord);
    }
    XSync(display, False);
    std::lock_guard hold(tap_.mutex);
    tap_.grabbed = std::move(grabbed);
  }

  void release_grabs() {
    for (const GrabbedKey& key : keys_) XUngrabKey(connection_.get(), key.code, key.modifiers, connection_.root());
    keys_.clear();
    if (!connection_.dead()) XSync(connection_.get(), False);
    std::lock_guard hold(tap_.mutex);
    tap_.grabbed.clear();
  }

  // A press the handler swallowed although nothing grabbed it has already reached the focused
  // window; its chord (with the modifiers held now) is grabbed from here on, so that the next
  // press of it can be kept back. Keys pressed alone and modifiers are never grabbed this way,
  // and only the newest few chords are kept.
  void learn(unsigned int code, const KeyChord& held) {
    Display* display = connection_.get();
    const KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0);
    if (sym == NoSymbol || IsModifierKey(sym)) return;
    const auto name = names_.name_of(code);
    if (!name) return;
    KeyChord chord = held;
    chord.key = *name;
    if (!chord.ctrl && !chord.shift && !chord.alt && !chord.meta) return;
    {
      std::lock_guard hold(tap_.mutex);
      if (std::find(tap_.grabbed.begin(), tap_.grabbed.end(), chord) != tap_.grabbed.end()) return;
    }
    if (std::find(learned_.begin(), learned_.end(), chord) != learned_.end()) return;
    learned_.push_back(chord);
    if (learned_.size() > kLearnedChords) learned_.erase(learned_.begin());
    apply_grabs();
  }

  // The modifier a key stands for, as the chord names it; none for other keys.
  void note_modifier(unsigned int code, bool down, KeyChord& held) const {
    switch (XkbKeycodeToKeysym(connection_.get(), static_cast<KeyCode>(code), 0, 0)) {
      case XK_Shift_L:
      case XK_Shift_R: held.shift = down; break;
      case XK_Control_L:
      case XK_Control_R: held.ctrl = down; break;
      case XK_Alt_L:
      case XK_Alt_R:
      case XK_Meta_L:
      case XK_Meta_R: held.alt = down; break;
      case XK_Super_L:
      case XK_Super_R:
      case XK_Hyper_L:
      case XK_Hyper_R: held.meta = down; break;
      default: break;
    }
  }

  KeyEvent key_event(KeyEvent::Kind kind, unsigned int code) const {
    KeyEvent event;
    event.kind = kind;
    event.key_name = names_.name_of(code);
    event.key_code = code;
    return event;
  }

 private:
  std::optional<unsigned int> keycode_of(const std::string& name) const {
    if (auto code = names_.keycode_of(name)) return code;
    if (name.starts_with("Unknown:")) {
      try {
        const unsigned long code = std::stoul(name.substr(8));
        if (code >= 8 && code <= 255) return static_cast<unsigned int>(code);
      } catch (...) {
      }
    }
    return std::nullopt;
  }

  X11KeyTap::Impl& tap_;
  x11::Connection& connection_;
  x11::KeyNames names_;
  x11::ModifierMasks masks_;
  std::vector<GrabbedKey> keys_;
  std::vector<KeyChord> learned_;
  static constexpr size_t kLearnedChords = 8;
};

bool call(const KeyTap::Handler& handler, const KeyEvent& event) {
  try {
    return handler(event);
  } catch (...) {
    return false;  // the event passes on, as it would without us
  }
}

}  // namespace

std::expected<std::shared_ptr<X11KeyTap>, std::string> X11KeyTap::open(const std::string& display) {
  auto input = x11::SyntheticInput::open(display);
  if (!input) return std::unexpected(input.error());
  auto impl = std::make_unique<Impl>();
  impl->display_name = display;
  impl->input = std::move(*input);
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return std::unexpected(std::string("cannot create an event descriptor"));
  return std::shared_ptr<X11KeyTap>(new X11KeyTap(std::move(impl)));
}

X11KeyTap::X11KeyTap(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11KeyTap::~X11KeyTap() {
  end_grab();
  {
    std::unique_lock lock(impl_->mutex);
    impl_->changed.wait(lock, [&] { return !impl_->grab_active; });
  }
  ::close(impl_->wake_fd);
}

std::expected<void, std::string> X11KeyTap::grab(Handler handler) {
  Impl& tap = *impl_;
  {
    std::lock_guard hold(tap.mutex);
    if (tap.grab_active) return std::unexpected(std::string("another grab of this key tap is running"));
    tap.grab_active = true;
    tap.end_requested = false;
  }
  struct Done {
    Impl& tap;
    ~Done() {
      {
        std::lock_guard hold(tap.mutex);
        tap.grab_active = false;
        tap.grabbing = false;
      }
      tap.changed.notify_all();
    }
  } done{tap};

  auto opened = x11::Connection::open(tap.display_name);
  if (!opened) return std::unexpected(opened.error());
  x11::Connection& connection = **opened;
  Display* display = connection.get();
  int opcode = 0;
  int first_event = 0;
  int first_error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error)) {
    return std::unexpected(std::string("the X server has no XInput extension"));
  }
  int major = 2;
  int minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success) {
    return std::unexpected(std::string("the X server's XInput is older than 2.0"));
  }
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
  for (int type : {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion}) {
    XISetMask(bits.data(), type);
  }
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
  {
    x11::ErrorTrap trap(display);
    XISelectEvents(display, connection.root(), &mask, 1);
    if (auto error = trap.sync()) return std::unexpected("cannot select the raw input events: " + *error);
  }

  // A held key repeats as presses alone, so that a release always means the key went up.
  XkbSetDetectableAutoRepeat(display, True, nullptr);
  GrabSession session(tap, connection);
  (void)session.load_keyboard();
  session.apply_grabs();
  {
    std::lock_guard hold(tap.mutex);
    tap.grabbing = true;
  }
  tap.changed.notify_all();

  // The verdict on each key press, for the grabbed press that follows its raw event.
  std::map<unsigned int, bool> verdicts;
  // Learning happens once the queue is read, when the modifiers may be up again: each press keeps
  // the modifiers that were held as it went down.
  std::vector<std::pair<unsigned int, KeyChord>> pending_learn;
  KeyChord held;
  // Grabbed presses we kept. While one is down the keyboard is ours, and the server tells every
  // key (the kept one's release, the modifiers let go or pressed meanwhile, other keys) only as
  // the grab's own events, not as raw ones. Where it sends both, the raw one after is dropped.
  std::set<unsigned int> kept_down;
  std::map<unsigned int, bool> told_by_grab;  // key -> went down
  const auto told_already = [&](unsigned int code, bool down) {
    const auto it = told_by_grab.find(code);
    if (it == told_by_grab.end()) return false;
    const bool same = it->second == down;
    told_by_grab.erase(it);
    return same;
  };
  // The keys the handler was told are down: the grab's events include a held key's repeats,
  // which the raw ones never do.
  std::set<unsigned int> down;
  const auto press = [&](unsigned int code) {
    down.insert(code);
    const bool swallow = call(handler, session.key_event(KeyEvent::Kind::key_press, code));
    session.note_modifier(code, true, held);
    return swallow;
  };
  const auto release = [&](unsigned int code) {
    down.erase(code);
    session.note_modifier(code, false, held);
    (void)call(handler, session.key_event(KeyEvent::Kind::key_release, code));
  };
  for (;;) {
    if (XPending(display) == 0) {
      pollfd fds[2] = {{connection.fd(), POLLIN, 0}, {tap.wake_fd, POLLIN, 0}};
      (void)::poll(fds, 2, 1000);
      if ((fds[1].revents & POLLIN) != 0) {
        uint64_t count = 0;
        (void)!::read(tap.wake_fd, &count, sizeof count);
      }
    }
    bool end = false;
    bool regrab = false;
    {
      std::lock_guard hold(tap.mutex);
      end = tap.end_requested;
      regrab = tap.reserved_dirty;
    }
    if (end) break;
    if (regrab) session.apply_grabs();
    if (connection.dead()) return std::unexpected(std::string(kConnectionLost));

    bool moved = false;
    bool keyboard_changed = false;
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == GenericEvent && event.xcookie.extension == opcode && XGetEventData(display, &event.xcookie)) {
        const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
        const unsigned int code = static_cast<unsigned int>(raw->detail);
        switch (event.xcookie.evtype) {
          case XI_RawKeyPress: {
            if (told_already(code, true)) break;
            const KeyChord before = held;
            const bool swallow = press(code);
            verdicts[code] = swallow;
            if (swallow) pending_learn.emplace_back(code, before);
            break;
          }
          case XI_RawKeyRelease:
            if (told_already(code, false)) break;
            kept_down.erase(code);
            release(code);
            break;
          case XI_RawMotion:
            moved = true;
            break;
          default: {
            KeyEvent other;
            other.kind = KeyEvent::Kind::mouse_other;
            (void)call(handler, other);
            break;
          }
        }
        XFreeEventData(display, &event.xcookie);
      } else if (event.type == KeyPress && !kept_down.empty()) {
        // A key pressed while a kept chord holds the keyboard: no grab of ours can start then, so
        // it is ours already and needs no learning. The keyboard is not frozen; should it be, it
        // goes on as if we had not grabbed it.
        verdicts.erase(event.xkey.keycode);
        if (!down.contains(event.xkey.keycode)) {
          told_by_grab[event.xkey.keycode] = true;
          (void)press(event.xkey.keycode);
        }
        XAllowEvents(display, ReplayKeyboard, event.xkey.time);
        XFlush(display);
      } else if (event.type == KeyPress) {
        // A reserved chord: the keyboard waits for us. Swallowed, it stays ours until the key
        // is released; otherwise it goes to the focused window as if we had not grabbed it.
        const auto found = verdicts.find(event.xkey.keycode);
        const bool swallow = found != verdicts.end() && found->second;
        // A grabbed press needs no learning.
        std::erase_if(pending_learn, [&](const auto& press) { return press.first == event.xkey.keycode; });
        if (found != verdicts.end()) verdicts.erase(found);
        if (swallow) kept_down.insert(event.xkey.keycode);
        XAllowEvents(display, swallow ? AsyncKeyboard : ReplayKeyboard, event.xkey.time);
        XFlush(display);
      } else if (event.type == KeyRelease && !kept_down.empty()) {
        kept_down.erase(event.xkey.keycode);
        told_by_grab[event.xkey.keycode] = false;
        release(event.xkey.keycode);
      } else if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        keyboard_changed = true;
      }
    }
    // Once for all the changes read, and the grabs only when they depend on what changed: our
    // own typing changes only the spare keys, often.
    if (keyboard_changed && session.load_keyboard()) session.apply_grabs();
    for (const auto& [code, modifiers] : pending_learn) session.learn(code, modifiers);
    pending_learn.clear();
    if (moved) {
      Window root = 0;
      Window child = 0;
      int root_x = 0;
      int root_y = 0;
      int x = 0;
      int y = 0;
      unsigned int buttons = 0;
      if (XQueryPointer(display, connection.root(), &root, &child, &root_x, &root_y, &x, &y, &buttons)) {
        KeyEvent move;
        move.kind = KeyEvent::Kind::mouse_move;
        move.x = root_x;
        move.y = root_y;
        (void)call(handler, move);
      }
    }
  }
  session.release_grabs();
  return {};
}

void X11KeyTap::expect_text(std::u16string_view units) { impl_->input->expect(units); }

std::expected<void, std::string> X11KeyTap::post_unicode(std::u16string_view units, std::optional<int32_t> pid) {
  (void)pid;
  return impl_->input->type(units);
}

std::expected<void, std::string> X11KeyTap::post_key_chord(const KeyChord& chord) { return impl_->input->chord(chord); }

std::expected<bool, std::string> X11KeyTap::wait_for_released_keys() { return impl_->input->wait_for_free_keyboard(); }

KeyChord X11KeyTap::paste_chord() const {
  KeyChord chord;
  chord.ctrl = true;
  chord.key = "KeyV";
  return chord;
}

void X11KeyTap::reserve_chords(std::vector<KeyChord> chords) {
  {
    std::lock_guard hold(impl_->mutex);
    impl_->reserved = std::move(chords);
    impl_->reserved_dirty = true;
  }
  impl_->wake();
}

void X11KeyTap::end_grab() {
  {
    std::lock_guard hold(impl_->mutex);
    if (!impl_->grab_active) return;
    impl_->end_requested = true;
  }
  impl_->wake();
}

bool X11KeyTap::is_grabbing() const {
  std::lock_guard hold(impl_->mutex);
  return impl_->grabbing;
}

std::vector<KeyChord> X11KeyTap::grabbed_chords() const {
  std::lock_guard hold(impl_->mutex);
  return impl_->grabbed;
}

size_t X11KeyTap::borrowed_keycodes() const { return impl_->input->borrowed_keycodes(); }

void X11KeyTap::restore_keymap_now() { impl_->input->restore_now(); }

}  // namespace orvix::platform
